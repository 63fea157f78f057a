/*
 * Publishes a package into an output folder while holding a lock on it: the constructor takes the
 * lock, clears a leftover staging folder and reads what is live. StageCopy and StageText write
 * whole, synced files under numbered names in staging, where nothing has its real name yet. Commit
 * renames them into place, files first and texts after, the last text being the one that announces
 * the version. Until Commit has set `committed_`, the destructor calls Abandon, which works
 * backwards through what was placed and created.
 */
#include "detail/Publication.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korvel/assets/Crypto.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets::detail {
namespace fs = std::filesystem;
namespace {

// Inside the output; hidden, so never a package file (the packer skips hidden source files).
constexpr const char* kStagingName = ".korvel-staging";
constexpr std::size_t kLongestVersionFile = 4096;
constexpr std::size_t kCopyBuffer = 1 << 16;

// "a/b/c" → {"a/b", "c"}; "c" → {"", "c"}.
std::pair<std::string, std::string> SplitParent(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {{}, name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// The regular file `name` beneath `folder`, when it has at most `limit` bytes and can be read.
std::optional<std::string> ReadBounded(int folder, const std::string& name, std::size_t limit) {
  // Non-blocking, so that opening a pipe returns at once. Type and size are taken from the open
  // descriptor, so they describe the very file that is read.
  FileDescriptor file = OpenBeneath(folder, name, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // End of file before the size seen by `fstat` means the file shrank; a partial text is not
    // returned.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace

// A destructor does not run for an object whose constructor throws, so a failure here has to pass
// through Abandon before it goes on to the caller.
Publication::Publication(const fs::path& output, const std::string& packageName)
    : output_(output), packageName_(packageName) {
  try {
    CreateOutput();
    outputFd_.Reset(::open(output_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!outputFd_) Fail("opening it");
    // The lock goes with the open descriptor, so the kernel drops it even when the process is
    // killed. LOCK_NB reports a second build at once instead of waiting for the first.
    if (::flock(outputFd_.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) Fail("locking it");
      throw GeneralError("cannot publish into " + output_.string() + ": another build is publishing into it now");
    }
    // Abandon looks at this flag: without the lock, the staging folder belongs to the build that
    // holds it and must stay.
    locked_ = true;
    RemoveStaging(outputFd_.Get(), kStagingName);  // what a build that was killed left
    if (::mkdirat(outputFd_.Get(), kStagingName, 0700) != 0) Fail("creating its staging folder");
    stagingFd_ = OpenBeneath(outputFd_.Get(), kStagingName, O_RDONLY | O_DIRECTORY);
    if (!stagingFd_) Fail("opening its staging folder");
    ReadLive();
  } catch (...) {
    Abandon();
    throw;
  }
}

Publication::~Publication() {
  if (!committed_) Abandon();
}

// Expects `errno` from the call that just failed, and saves it first because building the message
// may overwrite it.
void Publication::Fail(const std::string& doing) const {
  const int error = errno;
  throw GeneralError("cannot publish into " + output_.string() + ": " + doing + ": " + std::strerror(error));
}

// Walks up from the output to the nearest existing folder, then makes the missing ones from the
// top down. With only `x` present, `x/y/z` collects {x/y/z, x/y} and creates x/y, then x/y/z.
void Publication::CreateOutput() {
  fs::path path = output_.lexically_normal();
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  std::vector<fs::path> missing;
  for (; !path.empty(); path = path.parent_path()) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        throw GeneralError("cannot publish into " + output_.string() + ": " + path.string() + " is not a folder");
      }
      break;
    }
    if (errno != ENOENT) Fail("looking at " + path.string());
    missing.push_back(path);
    if (path == path.parent_path()) break;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile
      Fail("creating " + folder->string());
    }
    createdOutput_.push_back(*folder);
  }
}

// Removes the folder and the files directly in it; staging is flat, so there is no descent. A
// folder that is not there counts as removed.
void Publication::RemoveStaging(int folder, const std::string& name) {
  FileDescriptor staging = OpenBeneath(folder, name, O_RDONLY | O_DIRECTORY);
  if (!staging) {
    if (errno == ENOENT) return;
    // Not a folder of ours: whatever it is, it goes.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) Fail("removing " + name);
    return;
  }
  DIR* listing = ::fdopendir(staging.Get());
  if (listing == nullptr) Fail("removing " + name);
  (void)staging.Release();  // the listing owns it now
  // Names are gathered before anything is removed, because changing a folder while `readdir` walks
  // it leaves open which entries still turn up.
  std::vector<std::string> entries;
  while (const dirent* item = ::readdir(listing)) {
    const std::string entry = item->d_name;
    if (entry != "." && entry != "..") entries.push_back(entry);
  }
  const int stagingFd = ::dirfd(listing);
  for (const std::string& entry : entries) ::unlinkat(stagingFd, entry.c_str(), 0);
  ::closedir(listing);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) Fail("removing " + name);
}

// Sets `live_` and `liveBytes_` only when both the version file and the manifest it points to can
// be read, so a broken earlier publication counts as none.
void Publication::ReadLive() {
  const auto versionText = ReadBounded(outputFd_.Get(), VersionFileName(packageName_), kLongestVersionFile);
  if (!versionText) return;
  try {
    auto published = Published(ReadVersionText(*versionText));
    if (!published) return;
    live_ = std::move(published->first);
    liveBytes_ = std::move(published->second);
  } catch (const DecodingError&) {
    // Unreadable: nothing usable is announced, as for a device.
  }
}

std::optional<std::pair<Manifest, std::string>> Publication::Published(const std::string& version) const {
  auto bytes = ReadBounded(outputFd_.Get(), ManifestFileName(packageName_, version), kMaxManifestBytes);
  if (!bytes) return std::nullopt;
  try {
    Manifest manifest = ReadManifest(*bytes);
    // A manifest must agree with the names it was found by: one for version 2 lying under the file
    // name of version 1 is not taken.
    if (manifest.packageName != packageName_ || manifest.version != version) return std::nullopt;
    return std::pair{std::move(manifest), std::move(*bytes)};
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// Compares type and size only; the content is not hashed.
bool Publication::HasFile(const std::string& name, std::uint64_t size) const {
  FileDescriptor file = OpenBeneath(outputFd_.Get(), name, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  return file && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

FileDescriptor Publication::CreateStaged(const std::string& what, std::string& stagedName) {
  stagedName = std::to_string(nextStaged_++);
  FileDescriptor file(
      ::openat(stagingFd_.Get(), stagedName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) Fail("writing " + what);
  return file;
}

void Publication::Write(const std::string& what, const void* data, std::size_t size, int file) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(file, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail("writing " + what);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void Publication::Finish(const std::string& what, FileDescriptor& file) {
  // The data has to be on the disk before Commit renames the file, or a crash could leave the
  // final name on incomplete content.
  if (::fsync(file.Get()) != 0) Fail("writing " + what);
  // Released before the close, so that `file` does not close the same descriptor a second time,
  // even when this close fails.
  if (::close(file.Release()) != 0) Fail("writing " + what);
}

// Copies from the current offset of `from` to its end and hashes the same bytes it writes, so the
// check covers what was staged. On a mismatch the copy never enters `files_` and goes away with
// the staging folder.
void Publication::StageCopy(int from, const std::string& what, const std::string& name, const FileDigest& expected) {
  std::string stagedName;
  FileDescriptor file = CreateStaged(what, stagedName);
  Sha256 hash;
  std::uint64_t size = 0;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("reading " + what);
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    size += static_cast<std::uint64_t>(got);
    Write(what, buffer.data(), static_cast<std::size_t>(got), file.Get());
  }
  Finish(what, file);
  if (size != expected.size || hash.FinishHex() != expected.sha256) {
    throw GeneralError("cannot publish into " + output_.string() + ": " + what +
                       " changed while it was being published; build again");
  }
  files_.push_back({stagedName, name});
}

// Texts keep the order of these calls, and Commit holds back the last one, so the version file has
// to be staged last.
void Publication::StageText(const std::string& name, std::string_view bytes) {
  std::string stagedName;
  FileDescriptor file = CreateStaged(name, stagedName);
  Write(name, bytes.data(), bytes.size(), file.Get());
  Finish(name, file);
  texts_.push_back({stagedName, name});
}

// Opens `folder` part by part, each relative to the one before: `a/b` opens `a`, then `b` in it,
// and an empty name gives a duplicate of the output's descriptor. O_NOFOLLOW applies to each part,
// so a link inside the output is not followed. Without `create`, a part that cannot be opened
// yields an empty result instead of an exception.
FileDescriptor Publication::OpenFolder(const std::string& folder, bool create) {
  FileDescriptor current(::fcntl(outputFd_.Get(), F_DUPFD_CLOEXEC, 0));
  std::string walked;
  for (std::size_t start = 0; current && start < folder.size();) {
    const std::size_t slash = std::min(folder.find('/', start), folder.size());
    const std::string part = folder.substr(start, slash - start);
    walked += (walked.empty() ? "" : "/") + part;
    start = slash + 1;
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor next(::openat(current.Get(), part.c_str(), kFolderFlags));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(current.Get(), part.c_str(), 0755) != 0) Fail("creating the folder " + walked);
      createdFolders_.push_back(walked);
      next.Reset(::openat(current.Get(), part.c_str(), kFolderFlags));
    }
    if (!next && create && (errno == ELOOP || errno == ENOTDIR)) {
      throw GeneralError("cannot publish into " + output_.string() + ": " + walked +
                         " is a link or a file there, not a folder; nothing is written through it");
    }
    if (!next && create) Fail("opening the folder " + walked);
    current = std::move(next);
  }
  return current;
}

void Publication::Place(const Staged& staged, int folder) {
  const std::string leaf = SplitParent(staged.name).second;
  Placed placed{staged.name, std::nullopt};
  struct stat info {};
  if (::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) {
      throw GeneralError("cannot publish into " + output_.string() + ": " + staged.name + " is a folder there");
    }
    // Kept beside the staged files, to be put back if the build does not finish.
    const std::string previous = "previous-" + std::to_string(nextStaged_++);
    if (::linkat(folder, leaf.c_str(), stagingFd_.Get(), previous.c_str(), 0) == 0) placed.previous = previous;
  } else if (errno != ENOENT) {
    Fail("looking at " + staged.name);
  }
  // Replaces the name in one step, so a reader finds the old file or the new one, never a
  // half-written one. Only then is it noted in `placed_`, as a failed rename leaves nothing to
  // undo.
  if (::renameat(stagingFd_.Get(), staged.stagedName.c_str(), folder, leaf.c_str()) != 0) {
    Fail("moving " + staged.name + " into place");
  }
  placed_.push_back(std::move(placed));
}

void Publication::Commit() {
  // Folder by folder, each synced once its files are in: one folder open at a time.
  std::sort(files_.begin(), files_.end(), [](const Staged& a, const Staged& b) { return a.name < b.name; });
  std::string current;
  FileDescriptor folder(::fcntl(outputFd_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!folder) Fail("opening it");
  for (const Staged& file : files_) {
    const std::string parent = SplitParent(file.name).first;
    // Files in the same folder mostly follow each other after the sort, but a folder can come up
    // twice: a/b, a/c/d, a/e have the parents a, a/c, a, so `a` is opened and synced again.
    if (parent != current) {
      if (::fsync(folder.Get()) != 0) Fail("syncing the folder " + current);
      folder = OpenFolder(parent, true);
      current = parent;
    }
    Place(file, folder.Get());
  }
  if (::fsync(folder.Get()) != 0) Fail("syncing the folder " + current);
  // The texts in their order, the last (the version file) only once the others are on the disk.
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (i + 1 == texts_.size() && ::fsync(outputFd_.Get()) != 0) Fail("syncing it");
    Place(texts_[i], outputFd_.Get());
  }
  if (::fsync(outputFd_.Get()) != 0) Fail("syncing it");
  // Set before the clean-up, whose failure must not make the destructor undo a finished
  // publication.
  committed_ = true;
  try {
    RemoveStaging(outputFd_.Get(), kStagingName);
  } catch (const GeneralError&) {
    // Published all the same; the next build removes what is left.
  }
}

// Best effort: it runs from the destructor and while another exception is on its way, so results
// of single calls are ignored and nothing is thrown.
void Publication::Abandon() noexcept {
  try {
    // Newest first, so that a name placed twice gets its first replacement back and then the
    // content it had before the build.
    for (auto file = placed_.rbegin(); file != placed_.rend(); ++file) {
      const auto [parent, leaf] = SplitParent(file->name);
      const FileDescriptor folder = OpenFolder(parent, false);
      if (file->previous) {
        ::renameat(stagingFd_.Get(), file->previous->c_str(), folder.Get(), leaf.c_str());
      } else {
        ::unlinkat(folder.Get(), leaf.c_str(), 0);
      }
    }
    // Children were noted after their parents, so going backwards empties a folder before its own
    // turn. One that holds something else is not empty and stays.
    for (auto made = createdFolders_.rbegin(); made != createdFolders_.rend(); ++made) {
      const auto [parent, leaf] = SplitParent(*made);
      ::unlinkat(OpenFolder(parent, false).Get(), leaf.c_str(), AT_REMOVEDIR);
    }
    // Only after the loops above, which move the `previous-` files back out of the staging folder.
    stagingFd_.Reset();
    if (locked_) RemoveStaging(outputFd_.Get(), kStagingName);
  } catch (const std::exception&) {
    // What is left is left for the next build, which removes the staging folder.
  }
  placed_.clear();
  createdFolders_.clear();
  for (auto made = createdOutput_.rbegin(); made != createdOutput_.rend(); ++made) ::rmdir(made->c_str());
  createdOutput_.clear();
}

}  // namespace Korvel::Assets::detail
