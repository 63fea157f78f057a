#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/assets/Cache.h"
#include "korvel/assets/CompletionQueue.h"
#include "korvel/assets/Manifest.h"
#include "korvel/assets/Operation.h"
#include "korvel/assets/RemoteServices.h"
#include "korvel/common/Clock.h"

namespace Korvel::Assets {

class TransferEngine;
struct TransferRequest;

/// The download ended: `succeeded` is true when every file arrived and was verified.
struct DownloadFinished {
  std::string packageName;
  bool succeeded = false;
};

/// One file failed for good (after its retries); it did not enter the cache.
struct DownloadFileError {
  std::string packageName;
  std::string fileName;
  std::string error;
};

/// Progress: counts of files and bytes, bytes including transfers in flight.
struct DownloadProgress {
  std::string packageName;
  float progress = 0;
  int totalDownloadCount = 0;
  int currentDownloadCount = 0;
  std::uint64_t totalDownloadBytes = 0;
  std::uint64_t currentDownloadBytes = 0;
};

/// A file's first attempt starts.
struct DownloadFileBegin {
  std::string packageName;
  std::string fileName;
  std::uint64_t fileSize = 0;
};

/// Settings of a downloader.
struct DownloaderOptions {
  /// Files in flight at most.
  int parallelLimit = 10;
  /// Further attempts for a failed file; attempts alternate between the main and fallback address.
  int retryCount = 3;
  /// An attempt that receives nothing for this long fails as stalled.
  std::chrono::milliseconds timeout{60'000};
};

/// Downloads the files a package lacks into its cache, each checked against the manifest's size
/// and SHA-256 before it enters the cache.
///
/// Created by `Package::CreateResourceDownloader` with the status `None`; `BeginDownload` starts
/// it (`Processing`). The transfers run on an I/O thread of the downloader's own; the four
/// callbacks are raised on the owner's thread from `AssetSystem::Poll`, in this order for a file:
/// `OnFileBegin`, `OnUpdate` as bytes arrive, then `OnError` if it failed for good. A failed file
/// does not stop the others; when all are over `OnFinish` is raised and the operation completes
/// (`Succeeded` only if no file failed). Dropping the downloader aborts its transfers. A file's
/// transfer is set up (and the remote services asked for its addresses, on the I/O thread) only
/// when a slot is free for it, so the files waiting cost nothing beyond their manifest entries.
/// When that set-up throws (the remote services or the cache refuse the file), the file fails
/// with that error, without `OnFileBegin`.
///
/// Thread safety: owner's thread only (the counters may be read from any thread).
class Downloader final : public AsyncOperation, public std::enable_shared_from_this<Downloader> {
 public:
  /// Fetches the files of `manifest` at the positions `files` (each within its files). The
  /// manifest is shared, not copied: a download of many files holds its entries once.
  Downloader(std::string packageName, std::shared_ptr<const Manifest> manifest, std::vector<std::uint32_t> files,
             std::shared_ptr<Cache> cache, std::shared_ptr<IRemoteServices> remoteServices,
             std::shared_ptr<CompletionQueue> queue, DownloaderOptions options, const Clock& clock = Clock::System());
  ~Downloader() override;

  [[nodiscard]] int TotalDownloadCount() const { return static_cast<int>(files_.size()); }
  [[nodiscard]] std::uint64_t TotalDownloadBytes() const { return totalBytes_; }
  [[nodiscard]] int CurrentDownloadCount() const { return finishedCount_; }
  [[nodiscard]] std::uint64_t CurrentDownloadBytes() const;
  /// The `index`th file this downloader fetches, 0 <= `index` < `TotalDownloadCount()`.
  [[nodiscard]] const ManifestEntry& File(std::size_t index) const { return manifest_->files[files_[index]]; }

  std::function<void(const DownloadFinished&)> OnFinish;
  std::function<void(const DownloadFileError&)> OnError;
  std::function<void(const DownloadProgress&)> OnUpdate;
  std::function<void(const DownloadFileBegin&)> OnFileBegin;

  /// Starts the transfers. A second call does nothing.
  void BeginDownload();

 private:
  TransferRequest FileRequest(std::size_t index);
  void HandleFileBegin(std::size_t index);
  void HandleFileDone(std::size_t index, const std::string& error);
  void HandleProgress();
  void RaiseUpdate();
  void Post(std::function<void(Downloader&)> step);

  const std::string packageName_;
  const std::shared_ptr<const Manifest> manifest_;
  const std::vector<std::uint32_t> files_;  // positions in manifest_->files
  const std::shared_ptr<Cache> cache_;
  const std::shared_ptr<IRemoteServices> remoteServices_;
  const std::shared_ptr<CompletionQueue> queue_;
  const DownloaderOptions options_;
  const Clock& clock_;
  std::uint64_t totalBytes_ = 0;
  int finishedCount_ = 0;
  int failedCount_ = 0;
  bool begun_ = false;
  std::uint64_t lastReportedBytes_ = 0;
  std::shared_ptr<std::atomic<bool>> progressPending_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<TransferEngine> engine_;
};

}  // namespace Korvel::Assets
