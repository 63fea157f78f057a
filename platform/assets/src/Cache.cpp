#include "korvel/assets/Cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "detail/WorkerPool.h"
#include "korvel/assets/Crypto.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace {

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
    Abandon();
    temporary_ = cache_.NewTemporaryPath();
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return "cannot create " + temporary_.string() + ": " + std::strerror(errno);
    received_ = 0;
    return {};
  }

  std::string Write(const char* data, std::size_t size) override {
    if (received_ + size > entry_.size) {
      return "size mismatch: more than the expected " + std::to_string(entry_.size) + " bytes";
    }
    if (!WriteAll(fd_, data, size)) return std::string("cannot write to the cache: ") + std::strerror(errno);
    received_ += size;
    return {};
  }

  std::string Finish() override {
    std::string verdict;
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
      std::lock_guard lock(mutex_);
      checking_ = true;
    }
    workers_.Run([this, done = std::move(done)] {
      std::string verdict = Commit();
      done(verdict);
      std::lock_guard lock(mutex_);
      checking_ = false;
      idle_.notify_all();
    });
  }

  void Abandon() override {
    WaitIdle();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
      std::error_code ignored;
      fs::remove(temporary_, ignored);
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
    std::vector<char> buffer(256 * 1024);
    std::uint64_t offset = 0;
    while (offset < entry_.size) {
      ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::string("cannot read back the cache file: ") + std::strerror(errno);
      hash.Update(buffer.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    if (hash.FinishHex() != entry_.sha256) return "SHA-256 mismatch";
    if (::close(fd_) != 0) {
      fd_ = -1;
      return std::string("cannot write to the cache: ") + std::strerror(errno);
    }
    fd_ = -1;
    const fs::path target = cache_.PathOf(entry_);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::rename(temporary_, target, error);
    if (error) return "cannot move the file into the cache: " + error.message();
    temporary_.clear();
    cache_.Record(entry_);
    return {};
  }

  Cache& cache_;
  detail::WorkerPool& workers_;
  const ManifestEntry entry_;
  // Touched by the transfer thread, and by a worker only between FinishAsync and idle.
  fs::path temporary_;
  int fd_ = -1;
  std::uint64_t received_ = 0;

  std::mutex mutex_;
  std::condition_variable idle_;
  bool checking_ = false;
};

}  // namespace

Cache::Cache(fs::path root)
    : root_(std::move(root)),
      workers_(std::make_unique<detail::WorkerPool>(
          static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)))) {
  std::error_code error;
  fs::create_directories(root_ / "files", error);
  if (!error) fs::create_directories(root_ / "manifests", error);
  if (!error) {
    fs::remove_all(root_ / "tmp", error);
    fs::create_directories(root_ / "tmp", error);
  }
  if (error) throw GeneralError("cannot open the cache at " + root_.string() + ": " + error.message());
  LoadIndex();
}

void Cache::LoadIndex() {
  std::ifstream in(root_ / "index");
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    std::string name = line.substr(second + 1);
    if (!IsSafeFileName(name)) continue;
    Recorded recorded;
    recorded.sha256 = line.substr(0, first);
    try {
      recorded.size = std::stoull(line.substr(first + 1, second - first - 1));
    } catch (const std::exception&) {
      continue;
    }
    index_[std::move(name)] = std::move(recorded);
  }
  // Keep the log from growing without bound across many updates.
  if (lines > 64 && lines > 2 * index_.size()) {
    std::ostringstream compact;
    for (const auto& [name, recorded] : index_) compact << recorded.sha256 << ' ' << recorded.size << ' ' << name << '\n';
    WriteFileAtomically(root_ / "index", compact.str());
  }
}

Cache::~Cache() = default;

bool Cache::Has(const ManifestEntry& entry) const {
  {
    std::lock_guard lock(mutex_);
    auto it = index_.find(entry.name);
    if (it == index_.end() || it->second.sha256 != entry.sha256 || it->second.size != entry.size) return false;
  }
  std::error_code error;
  const auto size = fs::file_size(PathOf(entry), error);
  return !error && size == entry.size;
}

fs::path Cache::PathOf(const ManifestEntry& entry) const {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  return root_ / "files" / fs::path(entry.name);
}

std::unique_ptr<ITransferSink> Cache::CreateSink(const ManifestEntry& entry) {
  if (!IsSafeFileName(entry.name)) throw ArgumentError("unsafe file name in the cache", "entry");
  return std::make_unique<CacheFileSink>(*this, *workers_, entry);
}

void Cache::Record(const ManifestEntry& entry) {
  const std::string line = entry.sha256 + " " + std::to_string(entry.size) + " " + entry.name + "\n";
  std::lock_guard lock(mutex_);
  int fd = ::open((root_ / "index").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, line.data(), line.size());
    ::close(fd);
  }
  index_[entry.name] = Recorded{entry.sha256, entry.size};
}

fs::path Cache::NewTemporaryPath() {
  std::lock_guard lock(mutex_);
  return root_ / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(nextTemporary_++) + ".part");
}

void Cache::StoreManifest(const std::string& packageName, const std::string& version, const std::string& manifestBytes,
                          const std::string& signatureBytes) {
  WriteFileAtomically(root_ / "manifests" / SignatureFileName(packageName, version), signatureBytes);
  WriteFileAtomically(root_ / "manifests" / ManifestFileName(packageName, version), manifestBytes);
}

std::optional<std::pair<std::string, std::string>> Cache::LoadManifest(const std::string& packageName,
                                                                      const std::string& version) const {
  const fs::path manifest = root_ / "manifests" / ManifestFileName(packageName, version);
  const fs::path signature = root_ / "manifests" / SignatureFileName(packageName, version);
  std::error_code error;
  if (!fs::exists(manifest, error) || !fs::exists(signature, error)) return std::nullopt;
  try {
    return std::make_pair(ReadWholeFile(manifest), ReadWholeFile(signature));
  } catch (const GeneralError&) {
    return std::nullopt;
  }
}

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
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
