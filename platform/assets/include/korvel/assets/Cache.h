#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvel/assets/Manifest.h"
#include "korvel/assets/TransferEngine.h"
#include "korvel/common/Mutex.h"

namespace Korvel {
class FolderLock;
}

namespace Korvel::Assets {

namespace detail {
class FileRecords;
class WorkerPool;
}  // namespace detail

/// What the cache index records for one file: the content it was verified against.
struct CacheRecord {
  std::string sha256;
  std::uint64_t size = 0;

  friend bool operator==(const CacheRecord&, const CacheRecord&) = default;
};

/// Reads the text of a cache index: "<sha256> <size> <name>" lines record a verified file,
/// "- - <name>" lines drop it again, later lines winning. A line is read only whole: 64 lowercase
/// hex digits, the size in decimal digits within 64 bits, a safe name, and its newline (a last
/// line without one was cut short). Other lines are skipped and counted in `*unreadable` (when
/// given). Pure; any thread.
[[nodiscard]] std::unordered_map<std::string, CacheRecord> ParseCacheIndex(std::string_view text,
                                                                           std::size_t* unreadable = nullptr);

/// Reads a package's record of the manifest taken last: the one line
/// "<sequence> <manifest sha256> <version>" and its newline, the sequence in decimal digits within
/// 64 bits, the hash 64 lowercase hex digits, the version a safe version text (`IsSafeVersion`).
/// None for any other text: an unreadable record never reads as some sequence. Pure; any thread.
[[nodiscard]] std::optional<InstalledManifest> ParseInstalledRecord(std::string_view text);

/// The on-device cache of downloaded package files: only files whose size and SHA-256 were
/// checked against their manifest entry ever enter it.
///
/// Layout under the root: `files/<name>` the verified files; `tmp/` attempts in progress;
/// `manifests/` verified manifests with their signatures, and per package the record of the
/// manifest taken last (`<Package>.installed`); `index` an append-only record of verified files
/// (see `ParseCacheIndex`). A file counts as present only when the index records it with the
/// entry's SHA-256 and size and the file still has that size, so a new version of a file under
/// the same name is fetched again, and a crash between rename and record merely fetches it once
/// more. A present file whose content turns out wrong when read is dropped (`Evict`), so the next
/// update fetches it again.
///
/// One process at a time uses a cache folder: the cache holds an advisory lock on its root while
/// it is open (caches of one process on the same folder share it). When it takes the lock it
/// removes what killed runs left: everything in `tmp/` and the temporary files of its atomic
/// writes (`*.tmp-<pid>`) in `manifests/` and the root.
///
/// Everything is opened beneath the root's folder descriptor, one component at a time, never
/// following a link and without blocking: a link planted inside the cache is neither read nor
/// written through (one where the cache keeps a folder is replaced by a real folder), and only
/// regular files are read, so a FIFO or device in place of a file counts as missing. Folders are
/// created 0700 and files 0600, whatever the umask.
///
/// Verified files are recorded in memory at once (compactly: no allocation per file) and written to the index in
/// batches, one durable append per batch (`Flush`), and when the cache closes.
///
/// Thread safety: every member may be called from any thread (sinks run on I/O threads).
class Cache {
 public:
  /// Opens (creating when needed) the cache at `root`. Throws `Korvel::GeneralError` when the
  /// folders cannot be made or another process has the cache open.
  explicit Cache(std::filesystem::path root);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

  /// True when the index records `entry`'s content and its file is a regular file of its size.
  [[nodiscard]] bool Has(const ManifestEntry& entry) const;
  /// The positions, out of `among` (positions in `entries`), of the entries the cache does not
  /// have (`Has`), ascending; one look at each file, each folder opened once. Copies no entry, so
  /// that a package of many files is not held twice. Throws `std::out_of_range` for a position
  /// outside `entries`.
  [[nodiscard]] std::vector<std::uint32_t> Lacking(const std::vector<ManifestEntry>& entries,
                                                   std::vector<std::uint32_t> among) const;

  /// The bytes of `entry`'s cached file as they are on the disk (unchecked), or none when it is
  /// not there. Precondition: the entry came from `ReadManifest`, so its name is safe; an unsafe
  /// name throws `Korvel::ArgumentError`.
  [[nodiscard]] std::optional<std::string> Read(const ManifestEntry& entry) const;

  /// Drops `entry`'s file, found damaged: removes it and records that it is gone, durably.
  void Evict(const ManifestEntry& entry);

  /// A sink that writes an attempt to a temporary file, checks the size as bytes arrive, and,
  /// once the transfer is over, the SHA-256 on one of the cache's worker threads; only then is
  /// the file renamed into place and recorded. Any failure removes the temporary file. No bytes
  /// are held in memory, whatever the file size. Sinks must not outlive the cache.
  [[nodiscard]] std::unique_ptr<ITransferSink> CreateSink(const ManifestEntry& entry);

  /// Writes the records of verified files not yet in the index, with one durable append.
  void Flush();

  /// Keeps a verified manifest and its signature for later starts without network.
  void StoreManifest(const std::string& packageName, const std::string& version, const std::string& manifestBytes,
                     const std::string& signatureBytes);
  /// The stored manifest bytes and signature of that version, or none. The caller verifies them.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> LoadManifest(const std::string& packageName,
                                                                                const std::string& version) const;

  /// The manifest taken last for `packageName`, or none before the first. A record that does not
  /// read (`ParseInstalledRecord`) or is no regular file counts as none, and `*unreadable` (when
  /// given) then says so in a line for the log.
  [[nodiscard]] std::optional<InstalledManifest> Installed(const std::string& packageName,
                                                           std::string* unreadable = nullptr) const;
  /// Records, durably, the manifest just taken for `packageName`.
  void SetInstalled(const std::string& packageName, const InstalledManifest& installed);

  /// Records a verified file in place (used by the sinks after the rename).
  void Record(const ManifestEntry& entry);

 private:
  friend class CacheFileSink;
  [[nodiscard]] std::string NewTemporaryName();
  void LoadIndex();

  std::filesystem::path root_;
  int rootFd_ = -1;
  int filesFd_ = -1;
  int tmpFd_ = -1;
  int manifestsFd_ = -1;
  mutable Mutex mutex_;
  std::unique_ptr<detail::FileRecords> index_;  // guarded by mutex_
  std::string unflushed_ KORVEL_GUARDED_BY(mutex_);  // index lines not yet written
  std::size_t unflushedCount_ KORVEL_GUARDED_BY(mutex_) = 0;
  Mutex flushMutex_;  // keeps the appends in the order their lines were made
  std::unique_ptr<FolderLock> lock_;
  std::unique_ptr<detail::WorkerPool> workers_;
};

/// Writes `path` atomically: a temporary file beside it, then a rename.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
/// The whole content of a file; throws `Korvel::GeneralError` when it cannot be read.
[[nodiscard]] std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace Korvel::Assets
