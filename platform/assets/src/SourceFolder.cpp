/*
 * Lists the files of a source folder and opens them for reading, working from one folder
 * descriptor held since construction. FileNames walks the tree through Collect and returns
 * relative names, refusing links and unsuitable names; Open takes such a name later and checks the
 * file anew, since it may have been replaced in between. DigestOf computes the size and hash of a
 * file opened this way.
 */
#include "detail/SourceFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets::detail {
namespace {

// Longest name a package file may have (see `IsSafeFileName`): no deeper folder is walked.
constexpr std::size_t kLongestName = 512;

// Reads the current `errno`, so it belongs right after the call that failed.
std::string Cause() { return std::strerror(errno); }

ArgumentError LinkRefused(const std::string& name) {
  return ArgumentError("the source folder holds a link, which is not published: " + name +
                           " (only the folder's own files are; put a copy of the file in its place)",
                       "source");
}

}  // namespace

SourceFolder::SourceFolder(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) throw ArgumentError("not a folder: " + path.string() + " (" + Cause() + ")", "source");
}

std::vector<std::string> SourceFolder::FileNames() const {
  std::vector<std::string> names;
  Collect(fd_.Get(), "", names);
  // The system lists entries in no fixed order; sorting gives the same list for the same files.
  std::sort(names.begin(), names.end());
  return names;
}

void SourceFolder::Collect(int folder, const std::string& prefix, std::vector<std::string>& names) const {
  // The duplicate shares its read position with `folder`, which is why the listing is rewound: a
  // second FileNames would otherwise start where the first one ended.
  FileDescriptor listingFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* listing = listingFd ? ::fdopendir(listingFd.Get()) : nullptr;
  if (listing == nullptr) throw GeneralError("cannot list " + (path_ / prefix).string() + ": " + Cause());
  (void)listingFd.Release();  // the listing owns it now
  ::rewinddir(listing);
  // Read in full and closed before the descent, so that the listings of outer folders do not stay
  // open during the recursion.
  std::vector<std::string> entries;
  while (const dirent* item = ::readdir(listing)) {
    if (item->d_name[0] != '.') entries.emplace_back(item->d_name);  // ".", ".." and hidden ones
  }
  ::closedir(listing);

  for (const std::string& entry : entries) {
    const std::string name = prefix + entry;
    if (name.size() > kLongestName || !IsSafeFileName(name)) {
      throw ArgumentError("unsuitable file name in the source folder: " + name, "source");
    }
    struct stat info {};
    if (::fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw GeneralError("cannot read " + (path_ / name).string() + ": " + Cause());
    }
    if (S_ISLNK(info.st_mode)) throw LinkRefused(name);
    // Pipes, sockets and devices match neither branch and are left out silently, whereas a link
    // ends the whole listing.
    if (S_ISREG(info.st_mode)) {
      names.push_back(name);
    } else if (S_ISDIR(info.st_mode)) {
      FileDescriptor child = OpenBeneath(folder, entry, O_RDONLY | O_DIRECTORY);
      if (!child) throw GeneralError("cannot read " + (path_ / name).string() + ": " + Cause());
      // The prefix carries the path: `b.bin` found in `lib` is checked and listed as `lib/b.bin`.
      Collect(child.Get(), name + "/", names);
    }
  }
}

FileDescriptor SourceFolder::Open(const std::string& name) const {
  // Non-blocking, so that a pipe put in a file's place cannot hold the build.
  FileDescriptor file = OpenBeneath(fd_.Get(), name, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (errno == ELOOP || errno == ENOTDIR) throw LinkRefused(name);
    throw GeneralError("cannot read " + (path_ / name).string() + ": " + Cause());
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw GeneralError("cannot read " + (path_ / name).string() + ": not a regular file any more");
  }
  return file;
}

// Reads from the current offset to the end and leaves the offset there, so a caller that wants to
// read the same descriptor again has to rewind it first.
FileDigest DigestOf(int file, const std::string& name) {
  Sha256 hash;
  FileDigest digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(file, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw GeneralError("cannot read " + name + ": " + Cause());
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    digest.size += static_cast<std::uint64_t>(got);
  }
  digest.sha256 = hash.FinishHex();
  return digest;
}

}  // namespace Korvel::Assets::detail
