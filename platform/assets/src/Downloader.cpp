/*
 * Downloads a chosen set of manifest files into the cache and reports start, progress, errors and
 * the end through callbacks. The engine pulls one request at a time from a source on its I/O
 * thread; each request's events are posted to the completion queue and handled when the owner
 * polls it. The counters and callbacks are therefore touched only in queued steps, while the I/O
 * thread reads members that stay fixed. Each file must end in exactly one HandleFileDone, since
 * the download completes when finished and failed files add up to the total.
 */
#include "korvel/assets/Downloader.h"

#include "korvel/assets/TransferEngine.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace {

// Passes bytes on to the cache sink and asks the owner's thread for a progress report: at most
// one report queued at a time and one per transfer every few milliseconds, however many chunks
// arrive (the owner polls once per frame anyway).
class ProgressSink final : public ITransferSink {
 public:
  ProgressSink(std::unique_ptr<ITransferSink> inner, std::shared_ptr<std::atomic<bool>> pending,
               std::function<void()> report)
      : inner_(std::move(inner)), pending_(std::move(pending)), report_(std::move(report)) {}

  std::string Begin() override { return inner_->Begin(); }
  std::string Write(const char* data, std::size_t size) override {
    std::string error = inner_->Write(data, size);
    if (!error.empty()) return error;
    const auto now = std::chrono::steady_clock::now();
    // The time test comes first: if the flag were taken while no report was due, nothing would be
    // queued to clear it and progress would stop. The exchange returns the old value, so of
    // several transfers sharing the flag only the one that finds it false queues a report.
    if (now - lastReport_ >= kReportEvery && !pending_->exchange(true, std::memory_order_acq_rel)) {
      lastReport_ = now;
      report_();
    }
    return error;
  }
  std::string Finish() override { return inner_->Finish(); }
  void FinishAsync(std::function<void(const std::string&)> done) override { inner_->FinishAsync(std::move(done)); }
  void Abandon() override { inner_->Abandon(); }

 private:
  std::unique_ptr<ITransferSink> inner_;
  std::shared_ptr<std::atomic<bool>> pending_;
  std::function<void()> report_;
  static constexpr std::chrono::milliseconds kReportEvery{10};
  std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace

Downloader::Downloader(std::string packageName, std::shared_ptr<const Manifest> manifest,
                       std::vector<std::uint32_t> files, std::shared_ptr<Cache> cache,
                       std::shared_ptr<IRemoteServices> remoteServices, std::shared_ptr<CompletionQueue> queue,
                       DownloaderOptions options, const Clock& clock)
    : packageName_(std::move(packageName)),
      manifest_(std::move(manifest)),
      files_(std::move(files)),
      cache_(std::move(cache)),
      remoteServices_(std::move(remoteServices)),
      queue_(std::move(queue)),
      options_(options),
      clock_(clock) {
  if (!queue_) throw ArgumentNullError("queue");
  // With no files only the queue is needed, so a null manifest, cache or remote services is
  // accepted here.
  if (files_.empty()) {
    SetNotStarted();
    return;
  }
  if (!manifest_) throw ArgumentNullError("manifest");
  if (!cache_ || !remoteServices_) throw ArgumentNullError(cache_ ? "remoteServices" : "cache");
  for (std::uint32_t position : files_) {
    // Checked once here, so later lookups by index need no range check.
    if (position >= manifest_->files.size()) throw ArgumentError("a file position beyond the manifest", "files");
    totalBytes_ += manifest_->files[position].size;
  }
  SetNotStarted();
}

Downloader::~Downloader() = default;

std::uint64_t Downloader::CurrentDownloadBytes() const {
  if (!engine_) return 0;
  // Capped at the total, so reported progress does not pass 1.0 even if the engine has received
  // more bytes than the manifest lists.
  return std::min(engine_->ReceivedBytes(), totalBytes_);
}

// The queued step holds only a weak pointer: if the downloader is gone when the queue runs, the
// step does nothing. While a step runs, the locked pointer keeps the object alive, even if a
// callback drops the owner's last reference.
void Downloader::Post(std::function<void(Downloader&)> step) {
  queue_->Post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

void Downloader::BeginDownload() {
  // A second call does nothing, so the engine is made once and files are not fetched twice.
  if (begun_) return;
  begun_ = true;
  SetProcessing();
  if (files_.empty()) {
    // Posted rather than called directly, so that OnFinish comes from the queue here too and not
    // from inside BeginDownload.
    Post([](Downloader& self) {
      if (self.OnFinish) self.OnFinish(DownloadFinished{self.packageName_, true});
      self.Complete(true);
    });
    return;
  }
  engine_ = std::make_unique<TransferEngine>(options_.parallelLimit, clock_);
  // One file's transfer is made when a slot frees, so memory does not grow with the file count.
  engine_->Submit(TransferSource([this, next = std::size_t{0}]() mutable -> std::optional<TransferRequest> {
    while (next < files_.size()) {
      // Advanced before the attempt, so a file that throws is not tried again. If file 1 of 0 to 2
      // throws, its error is posted and the loop goes on to return the request for file 2.
      const std::size_t index = next++;
      // What the remote services or the cache throw here, on the I/O thread, is this file's error.
      std::string error;
      try {
        return FileRequest(index);
      } catch (const std::exception& failure) {
        error = failure.what();
      } catch (...) {
        error = "unknown error";
      }
      Post([index, error = "cannot set up the transfer: " + error](Downloader& self) {
        self.HandleFileDone(index, error);
      });
    }
    // Nothing left to hand out; transfers already returned still report through their own onDone.
    return std::nullopt;
  }));
}

// I/O thread: only members that stay as they are while the engine lives are read.
TransferRequest Downloader::FileRequest(std::size_t index) {
  const ManifestEntry& entry = File(index);
  TransferRequest request;
  request.urls = {remoteServices_->GetRemoteMainURL(entry.name), remoteServices_->GetRemoteFallbackURL(entry.name)};
  // A negative retry count is taken as none.
  request.retries = std::max(0, options_.retryCount);
  request.stallTimeout = options_.timeout;
  std::weak_ptr<Downloader> weak = weak_from_this();
  // The report captures the queue and a weak pointer instead of `this`, so it stays valid however
  // long the sink is kept.
  request.sink = std::make_unique<ProgressSink>(cache_->CreateSink(entry), progressPending_, [queue = queue_, weak] {
    queue->Post([weak] {
      if (auto self = weak.lock()) self->HandleProgress();
    });
  });
  request.onStart = [this, index] { Post([index](Downloader& self) { self.HandleFileBegin(index); }); };
  request.onDone = [this, index](const std::string& error) {
    Post([index, error](Downloader& self) { self.HandleFileDone(index, error); });
  };
  return request;
}

void Downloader::HandleFileBegin(std::size_t index) {
  const ManifestEntry& entry = File(index);
  if (OnFileBegin) OnFileBegin(DownloadFileBegin{packageName_, entry.name, entry.size});
}

void Downloader::HandleProgress() {
  // Cleared before the byte count is read, so bytes that arrive during the update can queue
  // another report instead of being missed.
  progressPending_->store(false, std::memory_order_release);
  if (CurrentDownloadBytes() != lastReportedBytes_) RaiseUpdate();
}

void Downloader::RaiseUpdate() {
  DownloadProgress progress;
  progress.packageName = packageName_;
  progress.totalDownloadCount = TotalDownloadCount();
  progress.currentDownloadCount = finishedCount_;
  progress.totalDownloadBytes = totalBytes_;
  progress.currentDownloadBytes = CurrentDownloadBytes();
  // Files of zero total size count as complete, which also avoids dividing by zero. Otherwise 50
  // of 200 bytes gives 0.25; the division is done in double because large byte counts do not fit a
  // float exactly.
  progress.progress =
      totalBytes_ == 0
          ? 1.0f
          : static_cast<float>(static_cast<double>(progress.currentDownloadBytes) / static_cast<double>(totalBytes_));
  lastReportedBytes_ = progress.currentDownloadBytes;
  if (OnUpdate) OnUpdate(progress);
}

// A failed file does not stop the others. With three files, of which one fails, the third call
// passes the count test and the download ends as failed with "1 file(s) failed to download".
void Downloader::HandleFileDone(std::size_t index, const std::string& error) {
  if (error.empty()) {
    ++finishedCount_;
    RaiseUpdate();
  } else {
    ++failedCount_;
    if (OnError) OnError(DownloadFileError{packageName_, File(index).name, error});
  }
  if (finishedCount_ + failedCount_ < TotalDownloadCount()) return;
  cache_->Flush();  // what arrived is on the disk before anyone hears it did
  const bool succeeded = failedCount_ == 0;
  if (OnFinish) OnFinish(DownloadFinished{packageName_, succeeded});
  Complete(succeeded, succeeded ? std::string() : std::to_string(failedCount_) + " file(s) failed to download");
}

}  // namespace Korvel::Assets
