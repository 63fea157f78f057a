/*
 * Stores downloaded files beneath one root and keeps a log, the index, of those that passed their
 * SHA-256 check. A sink from CreateSink writes into tmp; a worker then hashes the file, renames it
 * into files and calls Record. Record updates the map in memory and queues a line, which Flush
 * appends to the index for the next constructor to replay. Has and Lacking answer from the map
 * plus a look at the file's type and size. mutex_ guards the map and the queued lines;
 * flushMutex_, taken before it, keeps the appends in order.
 */
#include "korvel/assets/Cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "detail/WorkerPool.h"
#include "korvel/assets/Crypto.h"
#include "korvel/common/Errors.h"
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

// O_NOFOLLOW covers just the last component of a path, which is why folders are opened one
// component at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// Returns the whole file, or nullopt if it is missing, a link, not a regular file or unreadable.
// The length is fixed by fstat, so a file that shrinks meanwhile gives nullopt and not a short
// result.
std::optional<std::string> ReadAt(int folder, const std::string& leaf) {
  UniqueFd fd(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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

// Replaces `leaf` in `folder` with `bytes` by a rename, the file 0600; with `durable` the file
// and the folder are flushed to the disk first.
void WriteAtomicallyAt(int folder, const std::string& leaf, std::string_view bytes, bool durable) {
  // The process id keeps two processes apart. The unlink below clears a leftover from an earlier
  // process with the same id, on which O_EXCL would fail.
  const std::string temporary = leaf + ".tmp-" + std::to_string(::getpid());
  ::unlinkat(folder, temporary.c_str(), 0);
  UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) throw GeneralError("cannot write " + leaf + " in the cache: " + ErrorText());
  // With `durable` the content has to reach the disk before the rename, or a crash could leave the
  // new name on incomplete data.
  bool ok = WriteAll(fd.Get(), bytes.data(), bytes.size()) && (!durable || ::fsync(fd.Get()) == 0);
  // Saved before the close, which may change errno.
  const std::string why = ok ? std::string() : ErrorText();
  fd.Reset();
  if (ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
    ok = false;
  }
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw GeneralError("cannot write " + leaf + " in the cache: " + (why.empty() ? ErrorText() : why));
  }
  // Syncing the folder is what makes the rename itself last.
  if (durable) ::fsync(folder);
}

// Removes what earlier runs left in the temporary folder.
void EmptyFolder(int folder, const fs::path& path) {
  // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and
  // `folder` stays open.
  UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* listing = copy.Valid() ? ::fdopendir(copy.Release()) : nullptr;
  if (listing == nullptr) return;
  // The names are collected first so that deleting does not disturb the running listing.
  std::vector<std::string> names;
  while (dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    // Without AT_REMOVEDIR a directory is refused, with EISDIR on Linux and EPERM by POSIX; those
    // entries go to remove_all.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
      std::error_code ignored;
      fs::remove_all(path / name, ignored);  // does not follow links either
    }
  }
}

// Writes the format ParseCacheIndex reads back; the name comes last because it runs to the end of
// the line.
std::string IndexLine(const std::string& sha256, std::uint64_t size, const std::string& name) {
  return sha256 + " " + std::to_string(size) + " " + name + "\n";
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
      // Set before the job is queued; otherwise WaitIdle could return while the commit is still to
      // run.
      std::lock_guard lock(mutex_);
      checking_ = true;
    }
    // `done` runs while checking_ is still true, so it must not call Abandon or destroy the sink:
    // either would wait for this very job.
    workers_.Run([this, done = std::move(done)] {
      std::string verdict = Commit();
      done(verdict);
      // Notifying under the lock keeps a waiting destructor from destroying the condition variable
      // before notify_all has returned.
      std::lock_guard lock(mutex_);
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
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !checking_; });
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

  std::mutex mutex_;
  std::condition_variable idle_;
  bool checking_ = false;
};

// Replays the log from top to bottom, the last valid line for a name winning. "ab 40 x/y" stores
// hash ab and size 40 for x/y; a later "- - x/y" removes it again. A line with fewer than two
// spaces, a rejected name or a bad size is skipped and the parse goes on.
std::unordered_map<std::string, CacheRecord> ParseCacheIndex(std::string_view text) {
  std::unordered_map<std::string, CacheRecord> index;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::size_t first = line.find(' ');
    // A missing first space passes npos on, so the one test below covers both.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    std::string name(line.substr(second + 1));
    if (!IsSafeFileName(name)) continue;
    const std::string_view hash = line.substr(0, first);
    const std::string_view size = line.substr(first + 1, second - first - 1);
    if (hash == "-" && size == "-") {
      index.erase(name);
      continue;
    }
    CacheRecord record;
    record.sha256 = std::string(hash);
    // The largest 64-bit value has 20 digits. A 20-digit number can still be too large; stoull
    // then throws and the line is skipped.
    if (size.empty() || size.size() > 20 || size.find_first_not_of("0123456789") != std::string_view::npos) continue;
    try {
      record.size = std::stoull(std::string(size));
    } catch (const std::exception&) {
      continue;
    }
    index[std::move(name)] = std::move(record);
  }
  return index;
}

// The pool gets half the hardware threads, held between 1 and 4: 6 threads give 3, 16 give 4, and
// an unknown count of 0 gives 1.
Cache::Cache(fs::path root)
    : root_(std::move(root)),
      workers_(std::make_unique<detail::WorkerPool>(
          static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)))) {
  // The destructor does not run when a constructor throws, so the descriptors opened so far are
  // closed here.
  auto fail = [&](const std::string& why) {
    for (int fd : {rootFd_, filesFd_, tmpFd_, manifestsFd_}) {
      if (fd >= 0) ::close(fd);
    }
    throw GeneralError("cannot open the cache at " + root_.string() + ": " + why);
  };
  if (std::error_code error = CreatePrivateFolders(root_)) fail(error.message());
  rootFd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) fail(ErrorText());
  for (auto [fd, name] : {std::pair{&filesFd_, "files"}, {&tmpFd_, "tmp"}, {&manifestsFd_, "manifests"}}) {
    *fd = OpenFolderBeneath(rootFd_, name, /*create=*/true).Release();
    if (*fd < 0) fail(std::string(name) + ": " + ErrorText());
  }
  EmptyFolder(tmpFd_, root_ / "tmp");
  LoadIndex();
}

void Cache::LoadIndex() {
  std::optional<std::string> text = ReadAt(rootFd_, kIndexName);
  if (!text) return;
  index_ = ParseCacheIndex(*text);
  // Keep the log from growing without bound across many updates.
  const auto lines = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
  // With 40 live names, 100 lines are rewritten as 40, since 100 exceeds both 64 and 80; 70 lines
  // are left alone.
  if (lines > 64 && lines > 2 * index_.size()) {
    std::string compact;
    for (const auto& [name, record] : index_) compact += IndexLine(record.sha256, record.size, name);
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

// The index vouches for the hash; the disk is asked only whether a regular file of the right size
// is there. The content is not hashed again.
bool Cache::Has(const ManifestEntry& entry) const {
  {
    std::lock_guard lock(mutex_);
    auto it = index_.find(entry.name);
    if (it == index_.end() || it->second.sha256 != entry.sha256 || it->second.size != entry.size) return false;
  }
  const auto [parent, leaf] = SplitParent(entry.name);
  UniqueFd folder = OpenFolderBeneath(filesFd_, parent, /*create=*/false);
  struct stat info {};
  return folder.Valid() && ::fstatat(folder.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == entry.size;
}

// Applies the test of Has to a whole list, but takes the lock once and opens each parent folder
// once. `recorded` points into `entries` in the same order, so one cursor matches them up: for a,
// b, c with b unrecorded it holds a and c, and b, differing from the cursor, is lacking.
std::vector<ManifestEntry> Cache::Lacking(const std::vector<ManifestEntry>& entries) const {
  std::vector<ManifestEntry> lacking;
  std::vector<const ManifestEntry*> recorded;
  {
    std::lock_guard lock(mutex_);
    for (const ManifestEntry& entry : entries) {
      auto it = index_.find(entry.name);
      if (it != index_.end() && it->second.sha256 == entry.sha256 && it->second.size == entry.size) {
        recorded.push_back(&entry);
      }
    }
  }
  // The keys are views into the names in `entries`, which outlives the map. A folder that cannot
  // be opened is kept as an invalid descriptor and not tried again.
  std::unordered_map<std::string_view, UniqueFd> folders;
  auto next = recorded.begin();
  for (const ManifestEntry& entry : entries) {
    if (next == recorded.end() || *next != &entry) {
      lacking.push_back(entry);
      continue;
    }
    ++next;
    const auto [parent, leaf] = SplitParent(entry.name);
    auto folder = folders.find(parent);
    if (folder == folders.end()) folder = folders.emplace(parent, OpenFolderBeneath(filesFd_, parent, false)).first;
    struct stat info {};
    const bool present = folder->second.Valid() &&
                         ::fstatat(folder->second.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == entry.size;
    if (!present) lacking.push_back(entry);
  }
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

// The record goes before the file, so Has stops reporting the entry before it vanishes. The "- -"
// line cancels the earlier ones on replay; it is flushed at once so that a restart does not bring
// the record back.
void Cache::Evict(const ManifestEntry& entry) {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  {
    std::lock_guard lock(mutex_);
    index_.erase(entry.name);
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
    std::lock_guard lock(mutex_);
    index_[entry.name] = CacheRecord{entry.sha256, entry.size};
    unflushed_ += IndexLine(entry.sha256, entry.size, entry.name);
    full = ++unflushedCount_ >= kIndexBatch;
  }
  // Called after mutex_ is released, because Flush locks it again.
  if (full) Flush();
}

void Cache::Flush() {
  // Held across the write so that batches land in the order they were taken; otherwise an old
  // record could follow its own removal line. mutex_ is held just for the swap, so lookups do not
  // wait for the disk.
  std::lock_guard flushing(flushMutex_);
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    lines.swap(unflushed_);
    unflushedCount_ = 0;
  }
  if (lines.empty()) return;
  UniqueFd fd(::openat(rootFd_, kIndexName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  const bool created = !fd.Valid() && (errno == ENOENT || errno == ELOOP);
  if (created) {
    ::unlinkat(rootFd_, kIndexName, 0);  // a link planted in its place is not written through
    fd.Reset(::openat(rootFd_, kIndexName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  // A record that cannot be written only costs a download on the next start.
  if (!fd.Valid() || !WriteAll(fd.Get(), lines.data(), lines.size())) return;
  ::fdatasync(fd.Get());
  if (created) ::fsync(rootFd_);
}

// The process id and a counter advanced under the lock keep names apart: process 812 at count 5
// gives "812-5.part".
std::string Cache::NewTemporaryName() {
  std::lock_guard lock(mutex_);
  return std::to_string(::getpid()) + "-" + std::to_string(nextTemporary_++) + ".part";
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

std::optional<InstalledManifest> Cache::Installed(const std::string& packageName) const {
  std::optional<std::string> text = ReadAt(manifestsFd_, InstalledName(packageName));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  InstalledManifest installed;
  // Reads the fields in the order SetInstalled writes them. They are split at white space, so
  // neither sha256 nor version may contain any.
  if (!(in >> installed.sequence >> installed.sha256 >> installed.version)) return std::nullopt;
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
