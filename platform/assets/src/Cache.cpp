#include "korvel/assets/Cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "detail/FileRecords.h"
#include "detail/WorkerPool.h"
#include "korvel/assets/Crypto.h"
#include "korvel/common/Errors.h"
#include "korvel/common/FolderLock.h"
#include "korvel/common/PrivateFolders.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace {

// Verified files recorded in memory before one durable append to the index.
constexpr std::size_t kIndexBatch = 256;
constexpr const char* kIndexName = "index";

// Reads errno, so it has to be called before another system call can overwrite it.
std::string ErrorText() { return std::strerror(errno); }

// write may take only part of the data, so the loop moves on by what was accepted: of 10 bytes
// with 4 written, 6 are left. An interrupted call is repeated; another error returns false with
// errno still set for ErrorText.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // The source is left at -1, so just one of the two objects closes the descriptor.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor and takes ownership of `fd`; without an argument the object ends
  // up empty.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// A FIFO or device planted in place of a file must not block the opening: only regular files are
// read or appended to, and the flag changes nothing for them.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens the folder `part` (one component) inside `base` without following a link. With `create`
// a missing folder is made 0700 and a link or file in its place is removed and replaced by one.
UniqueFd OpenChildFolder(int base, const std::string& part, bool create) {
  // A stray file takes three rounds: the first removes it, the second finds nothing and makes the
  // folder, the third opens that. The limit ends the loop if something keeps changing the entry.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd fd(::openat(base, part.c_str(), kFolderFlags));
    if (fd.Valid() || !create) return fd;
    if (errno == ENOENT) {
      // EEXIST means somebody else, such as another worker committing into the same new folder,
      // made it first; the next round opens it.
      if (::mkdirat(base, part.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
    } else if (errno == ENOTDIR || errno == ELOOP) {
      // Not a folder of ours (a planted link, a stray file): take the entry itself away.
      if (::unlinkat(base, part.c_str(), 0) != 0 && errno != ENOENT) return UniqueFd();
    } else {
      return UniqueFd();
    }
  }
  // Gives callers that print ErrorText a definite reason.
  errno = ELOOP;
  return UniqueFd();
}

// The folder `relative` ('/'-separated components of a safe name) beneath `base`.
UniqueFd OpenFolderBeneath(int base, std::string_view relative, bool create) {
  // Starts from a duplicate, so the caller keeps `base`, and an empty `relative` yields that
  // folder itself. For "a/b" the loop opens a, then b inside it; the assignment closes the parent
  // once its child has been opened.
  UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  while (current.Valid() && start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    current = OpenChildFolder(current.Get(), std::string(relative.substr(start, end - start)), create);
    start = end + 1;
  }
  return current;
}

// "a/b/c" → {"a/b", "c"}; "c" → {"", "c"}.
std::pair<std::string_view, std::string> SplitParent(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {{}, std::string(name)};
  return {name.substr(0, slash), std::string(name.substr(slash + 1))};
}

bool IsRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// True when something, of whatever kind, is at `leaf` in `folder`.
bool Exists(int folder, const std::string& leaf) {
  struct stat info {};
  return ::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> ReadAt(int folder, const std::string& leaf) {
  UniqueFd fd(::openat(folder, leaf.c_str(), kReadFlags));
  if (!fd.Valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// What `WriteAtomicallyAt` writes before the rename: "<leaf>.tmp-<pid>".
std::string TemporaryNameOf(const std::string& leaf) {
  return leaf + std::string(kTemporaryMark) + std::to_string(::getpid());
}

// True for the names `TemporaryNameOf` makes. No name the cache keeps ends so: manifests end in
// ".manifest" or ".sig", records in ".installed", and the index is "index".
bool IsTemporaryName(std::string_view name) {
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view pid = name.substr(mark + kTemporaryMark.size());
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// Replaces `leaf` in `folder` with `bytes` by a rename, the file 0600; with `durable` the file
// and the folder are flushed to the disk first.
void WriteAtomicallyAt(int folder, const std::string& leaf, std::string_view bytes, bool durable) {
  const std::string temporary = TemporaryNameOf(leaf);
  ::unlinkat(folder, temporary.c_str(), 0);
  UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) throw GeneralError("cannot write " + leaf + " in the cache: " + ErrorText());
  bool ok = WriteAll(fd.Get(), bytes.data(), bytes.size()) && (!durable || ::fsync(fd.Get()) == 0);
  const std::string why = ok ? std::string() : ErrorText();
  fd.Reset();
  if (ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
    ok = false;
  }
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw GeneralError("cannot write " + leaf + " in the cache: " + (why.empty() ? ErrorText() : why));
  }
  if (durable) ::fsync(folder);
}

// The names in `folder`, without "." and "..".
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  UniqueFd copy(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = copy.Valid() ? ::fdopendir(copy.Release()) : nullptr;
  if (listing == nullptr) return names;
  while (dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes the files `WriteAtomicallyAt` left in `folder` when a process was killed between
// writing one and renaming it.
void RemoveStaleTemporaries(int folder) {
  for (const std::string& name : NamesIn(folder)) {
    if (IsTemporaryName(name)) ::unlinkat(folder, name.c_str(), 0);
  }
}

// Removes what earlier runs left in the temporary folder.
void EmptyFolder(int folder, const fs::path& path) {
  for (const std::string& name : NamesIn(folder)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
      std::error_code ignored;
      fs::remove_all(path / name, ignored);  // does not follow links either
    }
  }
}

std::string IndexLine(std::string_view sha256, std::uint64_t size, std::string_view name) {
  std::string line;
  line.append(sha256).append(" ").append(std::to_string(size)).append(" ").append(name).append("\n");
  return line;
}

std::string InstalledName(const std::string& packageName) { return packageName + ".installed"; }

}  // namespace

// Streams one attempt into a temporary file and commits it into the cache once verified. The
// transfer thread only writes what arrives (as a plain download does); the SHA-256 check, which
// reads the file back from the page cache, and the rename run on a cache worker once the
// transfer is over, so hashing never slows the transfers and no bytes wait in memory.
class CacheFileSink final : public ITransferSink {
 public:
  CacheFileSink(Cache& cache, detail::WorkerPool& workers, ManifestEntry entry)
      : cache_(cache), workers_(workers), entry_(std::move(entry)) {}
  ~CacheFileSink() override { Abandon(); }

  std::string Begin() override {
    // Begin may be called again for another attempt, so the previous attempt's file goes first.
    Abandon();
    temporary_ = cache_.NewTemporaryName();
    // Opened for reading too, because Commit hashes the content through this same descriptor.
    fd_ = ::openat(cache_.tmpFd_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      temporary_.clear();
      return "cannot create a file in " + (cache_.Root() / "tmp").string() + ": " + ErrorText();
    }
    received_ = 0;
    return {};
  }

  std::string Write(const char* data, std::size_t size) override {
    // Checked before writing, so excess data does not reach the disk: with size 100 and 90
    // received, 10 more bytes pass and 11 are refused.
    if (received_ + size > entry_.size) {
      return "size mismatch: more than the expected " + std::to_string(entry_.size) + " bytes";
    }
    if (!WriteAll(fd_, data, size)) return "cannot write to the cache: " + ErrorText();
    received_ += size;
    return {};
  }

  std::string Finish() override {
    std::string verdict;
    // A wrong size calls back at once on this thread, otherwise a worker does; WaitIdle covers
    // both before the captured local is returned.
    FinishAsync([&](const std::string& error) { verdict = error; });
    WaitIdle();
    return verdict;
  }

  void FinishAsync(std::function<void(const std::string&)> done) override {
    if (received_ != entry_.size) {
      done("size mismatch: expected " + std::to_string(entry_.size) + " bytes, got " + std::to_string(received_));
      return;
    }
    {
      MutexLock lock(mutex_);
      checking_ = true;
    }
    workers_.Run([this, done = std::move(done)] {
      std::string verdict = Commit();
      done(verdict);
      MutexLock lock(mutex_);
      checking_ = false;
      idle_.notify_all();
    });
  }

  void Abandon() override {
    // Commit uses fd_ and temporary_, so they can be released only once the worker is done. After
    // a successful commit both are already cleared and nothing is removed.
    WaitIdle();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
      ::unlinkat(cache_.tmpFd_, temporary_.c_str(), 0);
      temporary_.clear();
    }
  }

 private:
  void WaitIdle() {
    MutexLock lock(mutex_);
    lock.Wait(idle_, [&]() KORVEL_REQUIRES(mutex_) { return !checking_; });
  }

  // Worker thread: every byte is written; check the content and move the file into place.
  std::string Commit() {
    Sha256 hash;
    // An entry of size 0 skips the loop and is compared with the hash of empty input.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(entry_.size, 256 * 1024)));
    std::uint64_t offset = 0;
    while (offset < entry_.size) {
      // pread takes its own offset, as the file position stands at the end after the writing.
      ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return "cannot read back the cache file: " + ErrorText();
      hash.Update(buffer.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    if (hash.FinishHex() != entry_.sha256) return "SHA-256 mismatch";
    const int closed = ::close(fd_);
    // Cleared before the result is looked at, so Abandon cannot close the same number twice.
    fd_ = -1;
    if (closed != 0) return "cannot write to the cache: " + ErrorText();
    const auto [parent, leaf] = SplitParent(entry_.name);
    UniqueFd folder = OpenFolderBeneath(cache_.filesFd_, parent, /*create=*/true);
    if (!folder.Valid()) return "cannot make the cache folder of " + entry_.name + ": " + ErrorText();
    if (::renameat(cache_.tmpFd_, temporary_.c_str(), folder.Get(), leaf.c_str()) != 0) {
      return "cannot move the file into the cache: " + ErrorText();
    }
    // The name in tmp is gone after the rename, so Abandon has nothing left to remove. Record
    // comes last so that the index names a file already in place.
    temporary_.clear();
    cache_.Record(entry_);
    return {};
  }

  Cache& cache_;
  detail::WorkerPool& workers_;
  const ManifestEntry entry_;
  // Touched by the transfer thread, and by a worker only between FinishAsync and idle.
  std::string temporary_;
  int fd_ = -1;
  std::uint64_t received_ = 0;

  Mutex mutex_;
  std::condition_variable idle_;
  bool checking_ KORVEL_GUARDED_BY(mutex_) = false;
};

namespace {

bool IsSha256Text(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A count in decimal digits only, within 64 bits.
std::optional<std::uint64_t> ReadCount(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits "<a> <b> <rest>" at its first two blanks.
std::optional<std::array<std::string_view, 3>> ThreeFields(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::array{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
}

// Hands each whole, readable line of an index text on, in order: `record(name, sha256, size)` for a
// verified file, `drop(name)` for one dropped again. Returns the number of lines skipped.
template <class RecordLine, class DropLine>
std::size_t ReadIndexLines(std::string_view text, RecordLine&& record, DropLine&& drop) {
  std::size_t skipped = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without its newline was cut short by a crash while it was appended.
    const bool whole = end != std::string_view::npos;
    const std::string_view line = text.substr(0, end);
    text = whole ? text.substr(end + 1) : std::string_view{};
    const auto fields = whole ? ThreeFields(line) : std::nullopt;
    if (!fields || !IsSafeFileName((*fields)[2])) {
      ++skipped;
      continue;
    }
    const auto [hash, size, name] = *fields;
    if (hash == "-" && size == "-") {
      drop(name);
      continue;
    }
    const std::optional<std::uint64_t> bytes = ReadCount(size);
    if (!IsSha256Text(hash) || !bytes) {
      ++skipped;
      continue;
    }
    record(name, hash, *bytes);
  }
  return skipped;
}

}  // namespace

std::unordered_map<std::string, CacheRecord> ParseCacheIndex(std::string_view text, std::size_t* unreadable) {
  std::unordered_map<std::string, CacheRecord> index;
  const std::size_t skipped = ReadIndexLines(
      text,
      [&](std::string_view name, std::string_view hash, std::uint64_t size) {
        index[std::string(name)] = CacheRecord{std::string(hash), size};
      },
      [&](std::string_view name) { index.erase(std::string(name)); });
  if (unreadable != nullptr) *unreadable = skipped;
  return index;
}

std::optional<InstalledManifest> ParseInstalledRecord(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  const auto fields = ThreeFields(text);
  if (!fields) return std::nullopt;
  const auto [sequence, sha256, version] = *fields;
  const std::optional<std::uint64_t> number = ReadCount(sequence);
  if (!number || !IsSha256Text(sha256) || !IsSafeVersion(version)) return std::nullopt;
  return InstalledManifest{*number, std::string(version), std::string(sha256)};
}

Cache::Cache(fs::path root)
    : root_(std::move(root)),
      index_(std::make_unique<detail::FileRecords>()),
      workers_(std::make_unique<detail::WorkerPool>(
          static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)))) {
  auto fail = [&](const std::string& why) {
    for (int fd : {rootFd_, filesFd_, tmpFd_, manifestsFd_}) {
      if (fd >= 0) ::close(fd);
    }
    throw GeneralError("cannot open the cache at " + root_.string() + ": " + why);
  };
  if (std::error_code error = CreatePrivateFolders(root_)) fail(error.message());
  rootFd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) fail(ErrorText());
  // One process at a time works in a cache: another one's downloads would be taken for leftovers.
  bool tookLock = false;
  try {
    lock_ = FolderLock::Acquire(rootFd_, &tookLock);
  } catch (const std::system_error& error) {
    fail(error.code().message());
  }
  if (!lock_) fail("it is in use by another process; only one process at a time may use a cache folder");
  for (auto [fd, name] : {std::pair{&filesFd_, "files"}, {&tmpFd_, "tmp"}, {&manifestsFd_, "manifests"}}) {
    *fd = OpenFolderBeneath(rootFd_, name, /*create=*/true).Release();
    if (*fd < 0) fail(std::string(name) + ": " + ErrorText());
  }
  // What killed runs left behind; none of it is being written now unless another cache of this
  // process is open on the folder.
  if (tookLock) {
    EmptyFolder(tmpFd_, root_ / "tmp");
    RemoveStaleTemporaries(manifestsFd_);
    RemoveStaleTemporaries(rootFd_);
  }
  LoadIndex();
}

void Cache::LoadIndex() {
  std::optional<std::string> text = ReadAt(rootFd_, kIndexName);
  if (!text) return;
  const std::size_t unreadable = ReadIndexLines(
      *text, [&](std::string_view name, std::string_view hash, std::uint64_t size) { index_->Set(name, hash, size); },
      [&](std::string_view name) { index_->Erase(name); });
  // Keep the log from growing without bound across many updates, and rewrite it without lines
  // that do not read (a line cut short would swallow the next append).
  const auto lines = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
  if (unreadable > 0 || (lines > 64 && lines > 2 * index_->Size())) {
    std::string compact;
    index_->ForEach([&](std::string_view name, const std::string& hash, std::uint64_t size) {
      compact += IndexLine(hash, size, name);
    });
    try {
      WriteAtomicallyAt(rootFd_, kIndexName, compact, /*durable=*/true);
    } catch (const GeneralError&) {
      // The long index still reads the same; compact it another time.
    }
  }
}

Cache::~Cache() {
  workers_.reset();  // commits still queued record their files first
  try {
    Flush();
  } catch (...) {
  }
  // Closed last, because the queued commits and Flush still use them.
  for (int fd : {rootFd_, filesFd_, tmpFd_, manifestsFd_}) ::close(fd);
}

bool Cache::Has(const ManifestEntry& entry) const {
  {
    MutexLock lock(mutex_);
    if (!index_->Matches(entry.name, entry.sha256, entry.size)) return false;
  }
  const auto [parent, leaf] = SplitParent(entry.name);
  UniqueFd folder = OpenFolderBeneath(filesFd_, parent, /*create=*/false);
  struct stat info {};
  return folder.Valid() && ::fstatat(folder.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == entry.size;
}

std::vector<std::uint32_t> Cache::Lacking(const std::vector<ManifestEntry>& entries,
                                          std::vector<std::uint32_t> among) const {
  std::vector<std::uint32_t> lacking;
  std::vector<std::uint32_t> recorded;
  {
    MutexLock lock(mutex_);
    for (std::uint32_t position : among) {
      const ManifestEntry& entry = entries.at(position);
      (index_->Matches(entry.name, entry.sha256, entry.size) ? recorded : lacking).push_back(position);
    }
  }
  among = {};
  std::unordered_map<std::string_view, UniqueFd> folders;
  for (std::uint32_t position : recorded) {
    const ManifestEntry& entry = entries[position];
    const auto [parent, leaf] = SplitParent(entry.name);
    auto folder = folders.find(parent);
    if (folder == folders.end()) folder = folders.emplace(parent, OpenFolderBeneath(filesFd_, parent, false)).first;
    struct stat info {};
    const bool present = folder->second.Valid() &&
                         ::fstatat(folder->second.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == entry.size;
    if (!present) lacking.push_back(position);
  }
  std::sort(lacking.begin(), lacking.end());
  return lacking;
}

// Finds the file by name alone, without consulting the index or comparing size and hash.
std::optional<std::string> Cache::Read(const ManifestEntry& entry) const {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  const auto [parent, leaf] = SplitParent(entry.name);
  UniqueFd folder = OpenFolderBeneath(filesFd_, parent, /*create=*/false);
  if (!folder.Valid()) return std::nullopt;
  return ReadAt(folder.Get(), leaf);
}

void Cache::Evict(const ManifestEntry& entry) {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  {
    MutexLock lock(mutex_);
    index_->Erase(entry.name);
    unflushed_ += "- - " + entry.name + "\n";
    ++unflushedCount_;
  }
  const auto [parent, leaf] = SplitParent(entry.name);
  if (UniqueFd folder = OpenFolderBeneath(filesFd_, parent, /*create=*/false); folder.Valid()) {
    ::unlinkat(folder.Get(), leaf.c_str(), 0);
  }
  Flush();
}

// The sink keeps references to this cache and its workers, so it must be destroyed before the
// cache.
std::unique_ptr<ITransferSink> Cache::CreateSink(const ManifestEntry& entry) {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  return std::make_unique<CacheFileSink>(*this, *workers_, entry);
}

void Cache::Record(const ManifestEntry& entry) {
  bool full = false;
  {
    MutexLock lock(mutex_);
    index_->Set(entry.name, entry.sha256, entry.size);
    unflushed_ += IndexLine(entry.sha256, entry.size, entry.name);
    full = ++unflushedCount_ >= kIndexBatch;
  }
  if (full) Flush();
}

void Cache::Flush() {
  MutexLock flushing(flushMutex_);
  std::string lines;
  {
    MutexLock lock(mutex_);
    lines.swap(unflushed_);
    unflushedCount_ = 0;
  }
  if (lines.empty()) return;
  UniqueFd fd(::openat(rootFd_, kIndexName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // ENXIO: a FIFO nobody reads; one somebody reads opens, but is no file either.
  const bool created = fd.Valid() ? !IsRegularFile(fd.Get()) : errno == ENOENT || errno == ELOOP || errno == ENXIO;
  if (created) {
    fd.Reset();
    ::unlinkat(rootFd_, kIndexName, 0);  // what was planted in its place is not written through
    fd.Reset(::openat(rootFd_, kIndexName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  // A record that cannot be written only costs a download on the next start.
  if (!fd.Valid() || !WriteAll(fd.Get(), lines.data(), lines.size())) return;
  ::fdatasync(fd.Get());
  if (created) ::fsync(rootFd_);
}

std::string Cache::NewTemporaryName() {
  // Counted for the whole process: caches of this process opened on one folder share its tmp/.
  static std::atomic<std::uint64_t> next{0};
  return std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1, std::memory_order_relaxed)) + ".part";
}

void Cache::StoreManifest(const std::string& packageName, const std::string& version, const std::string& manifestBytes,
                          const std::string& signatureBytes) {
  // The signature goes first: LoadManifest starts with the manifest, so a new version interrupted
  // between the two writes simply counts as not stored.
  WriteAtomicallyAt(manifestsFd_, SignatureFileName(packageName, version), signatureBytes, false);
  WriteAtomicallyAt(manifestsFd_, ManifestFileName(packageName, version), manifestBytes, false);
}

std::optional<std::pair<std::string, std::string>> Cache::LoadManifest(const std::string& packageName,
                                                                       const std::string& version) const {
  std::optional<std::string> manifest = ReadAt(manifestsFd_, ManifestFileName(packageName, version));
  if (!manifest) return std::nullopt;
  std::optional<std::string> signature = ReadAt(manifestsFd_, SignatureFileName(packageName, version));
  if (!signature) return std::nullopt;
  return std::make_pair(std::move(*manifest), std::move(*signature));
}

std::optional<InstalledManifest> Cache::Installed(const std::string& packageName, std::string* unreadable) const {
  const std::string leaf = InstalledName(packageName);
  std::optional<std::string> text = ReadAt(manifestsFd_, leaf);
  std::optional<InstalledManifest> installed = text ? ParseInstalledRecord(*text) : std::nullopt;
  if (!installed && unreadable != nullptr && (text || Exists(manifestsFd_, leaf))) {
    *unreadable = "the record of the manifest taken last, " + (root_ / "manifests" / leaf).string() +
                  ", cannot be read" + (text ? "" : " (it is not a regular file)") +
                  "; it is ignored, and the next verified manifest rewrites it";
  }
  return installed;
}

void Cache::SetInstalled(const std::string& packageName, const InstalledManifest& installed) {
  WriteAtomicallyAt(manifestsFd_, InstalledName(packageName),
                    std::to_string(installed.sequence) + " " + installed.sha256 + " " + installed.version + "\n",
                    /*durable=*/true);
}

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  // Placed next to the target, so the rename stays within one folder.
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw GeneralError("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw GeneralError("cannot write " + path.string());
  }
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GeneralError("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw GeneralError("cannot read " + path.string());
  return bytes;
}

}  // namespace Korvel::Assets
