#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "korvel/assets/Manifest.h"
#include "korvel/assets/TransferEngine.h"

namespace Korvel::Assets {

namespace detail {
class WorkerPool;
}

/// The on-device cache of downloaded package files: only files whose size and SHA-256 were
/// checked against their manifest entry ever enter it.
///
/// Layout under the root: `files/<name>` the verified files; `tmp/` attempts in progress;
/// `manifests/` verified manifests with their signatures; `index` an append-only record of
/// "<sha256> <size> <name>" lines, one per verified file, later lines winning. A file counts as
/// present only when the index records it with the entry's SHA-256 and size and the file still
/// has that size, so a new version of a file under the same name is fetched again, and a crash
/// between rename and record merely fetches it once more. Leftovers in `tmp/` are removed when
/// the cache opens.
///
/// Thread safety: every member may be called from any thread (sinks run on I/O threads).
class Cache {
 public:
  /// Opens (creating when needed) the cache at `root`. Throws `Korvel::GeneralError` when the
  /// folders cannot be made.
  explicit Cache(std::filesystem::path root);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

  /// True when the verified content of `entry` is in the cache.
  [[nodiscard]] bool Has(const ManifestEntry& entry) const;

  /// Where `entry`'s file lives once cached. Precondition: the entry came from `ReadManifest`,
  /// so its name is safe; an unsafe name throws `Korvel::ArgumentError`.
  [[nodiscard]] std::filesystem::path PathOf(const ManifestEntry& entry) const;

  /// A sink that writes an attempt to a temporary file, checks the size as bytes arrive, and,
  /// once the transfer is over, the SHA-256 on one of the cache's worker threads; only then is
  /// the file renamed into place and recorded. Any failure removes the temporary file. No bytes
  /// are held in memory, whatever the file size. Sinks must not outlive the cache.
  [[nodiscard]] std::unique_ptr<ITransferSink> CreateSink(const ManifestEntry& entry);

  /// Keeps a verified manifest and its signature for later starts without network.
  void StoreManifest(const std::string& packageName, const std::string& version, const std::string& manifestBytes,
                     const std::string& signatureBytes);
  /// The stored manifest bytes and signature of that version, or none. The caller verifies them.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> LoadManifest(const std::string& packageName,
                                                                              const std::string& version) const;

  /// Records a verified file (used by the sinks after the rename).
  void Record(const ManifestEntry& entry);

  /// A new unique temporary file path under `tmp/`.
  [[nodiscard]] std::filesystem::path NewTemporaryPath();

 private:
  struct Recorded {
    std::string sha256;
    std::uint64_t size = 0;
  };
  void LoadIndex();

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Recorded> index_;
  std::uint64_t nextTemporary_ = 0;
  std::unique_ptr<detail::WorkerPool> workers_;
};

/// Writes `path` atomically: a temporary file beside it, then a rename.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
/// The whole content of a file; throws `Korvel::GeneralError` when it cannot be read.
[[nodiscard]] std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace Korvel::Assets
