#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/common/Clock.h"

namespace Korvel::Assets {

/// Where the bytes of one transfer go. Every member runs on the engine's I/O thread.
class ITransferSink {
 public:
  virtual ~ITransferSink() = default;
  /// Prepares a fresh attempt, dropping whatever an earlier attempt wrote. Returns an error text,
  /// or empty when ready.
  virtual std::string Begin() = 0;
  /// Takes the next chunk. Returns an error text to abort the attempt (for instance more bytes than
  /// expected), or empty to go on.
  virtual std::string Write(const char* data, std::size_t size) = 0;
  /// The transfer ended well: checks and keeps the bytes. Returns an error text when they are not
  /// acceptable (the attempt then counts as failed), or empty.
  virtual std::string Finish() = 0;
  /// The same, for sinks that check on a thread of their own: calls `done` exactly once, on any
  /// thread, with `Finish()`'s answer. The engine frees the transfer slot meanwhile.
  virtual void FinishAsync(std::function<void(const std::string& error)> done) { done(Finish()); }
  /// The attempt failed: drop its bytes.
  virtual void Abandon() = 0;
};

/// One file to fetch.
struct TransferRequest {
  /// Addresses tried in turn: attempt n uses `urls[n % urls.size()]`, so with a main and a
  /// fallback address a failed attempt is retried on the other one. Must not be empty.
  std::vector<std::string> urls;
  /// Further attempts after the first fails.
  int retries = 0;
  /// An attempt that receives no byte for this long fails as stalled (also while connecting).
  std::chrono::milliseconds stallTimeout{60'000};
  /// When set, an attempt that takes longer than this in total fails.
  std::optional<std::chrono::milliseconds> totalTimeout;
  /// An attempt whose data arrives slower than `minimumRate` bytes per second, on average over a
  /// whole `rateWindow`, fails as stalled: a server that trickles bytes cannot hold a transfer
  /// for ever. A window in which nothing arrives is left to `stallTimeout`. 0 turns it off.
  std::uint64_t minimumRate = 1024;
  std::chrono::milliseconds rateWindow{30'000};
  std::unique_ptr<ITransferSink> sink;
  /// I/O thread: the first attempt starts.
  std::function<void()> onStart;
  /// I/O thread: the transfer is over; empty error on success, else the last attempt's error.
  std::function<void(const std::string& error)> onDone;
};

/// Where a long run of transfers comes from: called on the I/O thread each time a slot is free,
/// it gives the next transfer, or none when the run is over (it is not called again). So a run
/// of any length costs the memory of the transfers in flight only. It must not throw: it runs on
/// the I/O thread, where nobody could hear of the failure.
using TransferSource = std::function<std::optional<TransferRequest>()>;

/// Fetches files over HTTP(S) with libcurl's multi interface on an I/O thread of its own, at most
/// `parallelLimit` transfers at a time, in submission order (a retried attempt goes ahead of the
/// transfers not begun). Each attempt streams into its sink chunk by chunk, so memory does not
/// grow with the file size. TLS peers are verified; only http and https are allowed; redirects
/// are not followed.
///
/// The I/O thread blocks while nothing is due: it wakes for a submission, for socket activity
/// and for the next time limit of a transfer in flight. Time limits are measured with the given
/// `Clock`, so a test can advance a `ManualClock` (which wakes the thread) to time a stalled
/// transfer out.
///
/// Thread safety: `Submit` and the counters from any thread; callbacks run on the I/O thread.
/// Destroying the engine aborts open transfers without calling their `onDone`.
class TransferEngine {
 public:
  explicit TransferEngine(int parallelLimit, const Clock& clock = Clock::System());
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  void Submit(TransferRequest request);
  /// Takes transfers from `source` as slots free, after those submitted before it.
  void Submit(TransferSource source);

  /// Bytes received by attempts that are running or succeeded (a failed attempt's bytes are taken
  /// back when it fails).
  [[nodiscard]] std::uint64_t ReceivedBytes() const { return received_.load(std::memory_order_relaxed); }
  /// Attempts in flight right now.
  [[nodiscard]] int ActiveTransfers() const { return active_.load(std::memory_order_relaxed); }

 private:
  struct Impl;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<int> active_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace Korvel::Assets
