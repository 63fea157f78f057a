/*
 * Downloads over HTTP with a single I/O thread that drives many transfers through one libcurl
 * multi handle. Submit only puts work into `incoming` under the mutex and wakes that thread, which
 * moves it to `queued`, starts it into `running` while there is room, and hands finished downloads
 * to their sink for checking in `verifying`. A failed attempt goes to `retrying` until its retries
 * are used up. `onStart`, `onDone` and request sources are called on the I/O thread, without the
 * mutex held. Destroying the engine drops unfinished transfers without calling `onDone`.
 */
#include "korvel/assets/TransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <thread>

#include "korvel/common/Errors.h"
#include "korvel/common/Mutex.h"

namespace Korvel::Assets {
namespace {

// libcurl's global state has to be set up once before handles are made, however many engines are
// created and on whichever threads.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-read buffer of libcurl; bounded memory per transfer whatever the file size.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The longest sleep of the I/O thread: with nothing in flight only a submission wakes it.
constexpr int kIdleWaitMillis = INT_MAX;

// Wakes the I/O thread from other threads; outlives the multi handle it wakes.
struct Waker {
  Mutex mutex;
  CURLM* multi KORVEL_GUARDED_BY(mutex) = nullptr;  // none once the engine is gone
  // Wakes under the lock, so the destructor cannot clear `multi` and free the handle in the middle
  // of the call. Once `multi` is null this does nothing.
  void Wake() {
    MutexLock lock(mutex);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

}  // namespace

struct TransferEngine::Impl {
  // One request through all its attempts. It stays at one heap address while its owner moves from
  // list to list, because libcurl and the sink's callback hold raw pointers to it.
  struct Transfer {
    TransferRequest request;
    int attempt = 0;
    CURL* easy = nullptr;
    Clock::Steady::time_point started;
    Clock::Steady::time_point lastProgress;
    Clock::Steady::time_point rateWindowStart;
    // What this attempt has added to the engine's `received_`, kept so that FailAttempt can take
    // it back.
    std::uint64_t attemptBytes = 0;
    std::uint64_t rateWindowBytes = 0;  // attemptBytes when the rate window began
    std::string sinkError;
    std::string url;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Impl* impl = nullptr;
  };

  // A transfer submitted and not begun: one request, or a source of them.
  struct Queued {
    // When null, `source` is set instead and is asked for one request at a time.
    std::unique_ptr<Transfer> transfer;
    TransferSource source;
  };

  // A limit of 0 or less becomes 1, as Run would otherwise never start anything.
  Impl(TransferEngine& owner, int limit, const Clock& clock) : owner(owner), limit(std::max(1, limit)), clock(clock) {
    InitCurlOnce();
    multi = curl_multi_init();
    if (multi == nullptr) throw GeneralError("cannot create a transfer engine");
    {
      MutexLock lock(waker->mutex);
      waker->multi = multi;
    }
    // A clock moved by hand may have made a time limit due while the thread sleeps.
    clockMoved = [waker = waker] { waker->Wake(); };
    clock.Moved += clockMoved;
    // Started last, because Run uses the members set up above from its first round.
    thread = std::thread([this] { Run(); });
  }

  // The order matters: the thread may be asleep for a very long time and has to be woken to see
  // `stop`. It takes its easy handles out of the multi handle before it ends, and the waker must
  // have let go of that handle before it is freed.
  ~Impl() {
    clock.Moved -= clockMoved;
    {
      MutexLock lock(mutex);
      stop = true;
    }
    waker->Wake();
    thread.join();
    {
      MutexLock lock(waker->mutex);
      waker->multi = nullptr;
    }
    curl_multi_cleanup(multi);
  }

  // Throws to the caller of Submit; for a request from a source, Next catches it. StartAttempt
  // relies on there being a URL, since it divides by their number.
  static void Check(const TransferRequest& request) {
    if (request.urls.empty()) throw ArgumentError("a transfer needs at least one URL", "urls");
    if (!request.sink) throw ArgumentNullError("sink");
  }

  std::unique_ptr<Transfer> MakeTransfer(TransferRequest request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->impl = this;
    return transfer;
  }

  void Enqueue(Queued queued) {
    {
      MutexLock lock(mutex);
      incoming.push_back(std::move(queued));
    }
    waker->Wake();
  }

  void Submit(TransferRequest request) {
    Check(request);
    Enqueue(Queued{MakeTransfer(std::move(request)), {}});
  }

  void Submit(TransferSource source) {
    if (!source) throw ArgumentNullError("source");
    Enqueue(Queued{nullptr, std::move(source)});
  }

  // The next attempt to start: a retry first, then what was submitted, in order. None when
  // nothing waits.
  std::unique_ptr<Transfer> Next() {
    // Runs without the mutex, so a source may itself call Submit: that adds to `incoming`, not to
    // `queued`, and `front` stays valid meanwhile.
    if (!retrying.empty()) {
      std::unique_ptr<Transfer> next = std::move(retrying.front());
      retrying.pop_front();
      return next;
    }
    while (!queued.empty()) {
      Queued& front = queued.front();
      if (front.transfer) {
        std::unique_ptr<Transfer> next = std::move(front.transfer);
        queued.pop_front();
        return next;
      }
      // A source stays at the front until it returns nothing, so what was submitted after it
      // waits: a source giving A and B, followed by request C, starts A, B, C.
      std::optional<TransferRequest> request = front.source();
      if (!request) {
        queued.pop_front();
        continue;
      }
      try {
        Check(*request);
      } catch (const std::exception& error) {
        // Nobody is there to catch an exception on this thread, so a bad request is reported
        // through its own `onDone` and the source is asked for the next one.
        if (request->onDone) request->onDone(error.what());
        continue;
      }
      return MakeTransfer(std::move(*request));
    }
    return nullptr;
  }

  // Called by libcurl within `curl_multi_perform`, hence on the I/O thread. Any arriving data
  // counts as progress for the stall limit.
  static size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->lastProgress = transfer->impl->clock.SteadyNow();
    std::string error = transfer->request.sink->Write(data, bytes);
    if (!error.empty()) {
      transfer->sinkError = std::move(error);
      return 0;  // makes libcurl end the transfer with a write error
    }
    transfer->attemptBytes += bytes;
    transfer->impl->owner.received_.fetch_add(bytes, std::memory_order_relaxed);
    return bytes;
  }

  void Run() {
    for (;;) {
      {
        MutexLock lock(mutex);
        if (stop) break;
        while (!incoming.empty()) {
          queued.push_back(std::move(incoming.front()));
          incoming.pop_front();
        }
      }
      // An attempt that fails while starting takes no slot, so the loop goes on; its retry is
      // picked up by Next, and the retry count ends the repetition.
      while (static_cast<int>(running.size()) < limit) {
        std::unique_ptr<Transfer> next = Next();
        if (!next) break;
        StartAttempt(std::move(next));
      }
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The result is passed by value, because `message` is no longer valid once EndAttempt
        // removes the handle.
        EndAttempt(transfer, message->data.result, {});
      }
      TakeVerdicts();
      CheckTimeouts();
      // Ended attempts and failed verdicts above may have freed a slot or added a retry, which
      // should not wait for the next wake-up. A wake that arrives just before the poll is not
      // lost: libcurl then lets the poll return at once.
      if ((!retrying.empty() || !queued.empty()) && static_cast<int>(running.size()) < limit) continue;
      // Until a socket is ready, libcurl's own timer or ours is due, or another thread wakes us.
      curl_multi_poll(multi, nullptr, 0, WaitMillis(), nullptr);
    }
    // A handle has to leave the multi handle before it is cleaned up.
    for (auto& transfer : running) {
      curl_multi_remove_handle(multi, transfer->easy);
      curl_easy_cleanup(transfer->easy);
      transfer->request.sink->Abandon();
      owner.active_.fetch_sub(1, std::memory_order_relaxed);
    }
    running.clear();
    for (CURL* easy : spareHandles) curl_easy_cleanup(easy);
    spareHandles.clear();
    // Sinks still checking wait for their checks when destroyed; their verdicts are not needed.
    verifying.clear();
    retrying.clear();
    queued.clear();
  }

  // How long the I/O thread may sleep before a time limit of a transfer in flight is due.
  int WaitMillis() const {
    // Transfers in `verifying` have no time limit here; their verdict wakes the thread.
    if (running.empty()) return kIdleWaitMillis;
    auto due = Clock::Steady::time_point::max();
    for (const auto& transfer : running) {
      const TransferRequest& request = transfer->request;
      due = std::min(due, transfer->lastProgress + request.stallTimeout);
      if (request.totalTimeout) due = std::min(due, transfer->started + *request.totalTimeout);
      if (request.minimumRate > 0) due = std::min(due, transfer->rateWindowStart + request.rateWindow);
    }
    // Rounded up, so as not to wake just before the limit: 2.3 ms left gives 3. A limit already
    // passed gives 1, and the next CheckTimeouts ends the attempt.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - clock.SteadyNow()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 1, kIdleWaitMillis));
  }

  // Results of sinks that check on their own threads.
  void TakeVerdicts() {
    std::deque<std::pair<Transfer*, std::string>> taken;
    {
      MutexLock lock(mutex);
      // Taken out in one swap and handled without the lock, since `onDone` may call Submit, which
      // locks the same mutex.
      taken.swap(verdicts);
    }
    for (auto& verdict : taken) {
      Transfer* const raw = verdict.first;
      const std::string& error = verdict.second;
      // The raw pointer serves as a key only; `verifying` owns the transfer.
      auto it = std::find_if(verifying.begin(), verifying.end(), [raw](const auto& t) { return t.get() == raw; });
      if (it == verifying.end()) continue;
      std::unique_ptr<Transfer> transfer = std::move(*it);
      verifying.erase(it);
      if (error.empty()) {
        if (transfer->request.onDone) transfer->request.onDone({});
        continue;
      }
      // Composed before the call, which takes the transfer and its `url` away.
      std::string described = transfer->url + ": " + error;
      FailAttempt(std::move(transfer), described);
    }
  }

  void StartAttempt(std::unique_ptr<Transfer> transfer) {
    if (transfer->attempt == 0 && transfer->request.onStart) transfer->request.onStart();
    const auto& urls = transfer->request.urls;
    // Each retry moves on to the next URL and starts over after the last: with 3 URLs, attempts 0
    // to 4 use 0, 1, 2, 0, 1.
    transfer->url = urls[static_cast<std::size_t>(transfer->attempt) % urls.size()];
    transfer->attemptBytes = 0;
    transfer->sinkError.clear();
    transfer->errorBuffer[0] = '\0';
    std::string error = transfer->request.sink->Begin();
    if (!error.empty()) {
      FailAttempt(std::move(transfer), error);
      return;
    }
    // Handles are kept for the next transfer: their connection, DNS and TLS caches go with them.
    CURL* easy = nullptr;
    if (!spareHandles.empty()) {
      easy = spareHandles.back();
      spareHandles.pop_back();
      // Clears the options of the previous transfer, among them pointers to a Transfer that may be
      // gone by now.
      curl_easy_reset(easy);
    } else {
      easy = curl_easy_init();
    }
    if (easy == nullptr) {
      FailAttempt(std::move(transfer), "cannot create a transfer");
      return;
    }
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this libcurl may use signals for time limits, which does not work well in a program
    // with threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or more fails the transfer, so 404 ends as "HTTP 404" in EndAttempt instead
    // of feeding the error page to the sink.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer->request.stallTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // Lets Run find the transfer again from the handle in a libcurl message.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    // The stall limit runs from here, so it also covers the time before the first byte.
    transfer->started = transfer->lastProgress = transfer->rateWindowStart = clock.SteadyNow();
    transfer->rateWindowBytes = 0;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      curl_easy_cleanup(easy);
      transfer->easy = nullptr;
      FailAttempt(std::move(transfer), "cannot start a transfer");
      return;
    }
    // Counted only once the handle is running; EndAttempt, or the end of Run, takes it back.
    owner.active_.fetch_add(1, std::memory_order_relaxed);
    running.push_back(std::move(transfer));
  }

  // Ends the running attempt of `raw`: libcurl's result, or `forced` when we cut it short.
  void EndAttempt(Transfer* raw, CURLcode result, const std::string& forced) {
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& t) { return t.get() == raw; });
    if (it == running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(*it);
    running.erase(it);
    long status = 0;
    // Asked for while the handle still holds this transfer's state; it is then kept for reuse.
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, transfer->easy);
    spareHandles.push_back(transfer->easy);
    transfer->easy = nullptr;
    owner.active_.fetch_sub(1, std::memory_order_relaxed);

    std::string error = forced;
    // The most telling reason wins. A forced reason comes first, as CheckTimeouts passes CURLE_OK
    // along with it; the sink's own message comes before libcurl's general write error.
    if (error.empty()) {
      if (result == CURLE_OK) {
        Transfer* raw = transfer.get();
        // Stored before FinishAsync is called, as the verdict may come at once. The transfer no
        // longer counts as running, so a slow check does not keep a slot.
        verifying.push_back(std::move(transfer));
        // May run on another thread, so it only queues the verdict and wakes the I/O thread, which
        // does the rest in TakeVerdicts.
        raw->request.sink->FinishAsync([this, raw](const std::string& verdict) {
          {
            MutexLock lock(mutex);
            verdicts.emplace_back(raw, verdict);
          }
          waker->Wake();
        });
        return;
      } else if (!transfer->sinkError.empty()) {
        error = transfer->sinkError;
      } else if (result == CURLE_HTTP_RETURNED_ERROR) {
        error = "HTTP " + std::to_string(status);
      } else if (transfer->errorBuffer[0] != '\0') {
        error = transfer->errorBuffer;
      } else {
        error = curl_easy_strerror(result);
      }
    }
    if (error.empty()) {
      if (transfer->request.onDone) transfer->request.onDone({});
      return;
    }
    std::string described = transfer->url + ": " + error;
    FailAttempt(std::move(transfer), described);
  }

  void FailAttempt(std::unique_ptr<Transfer> transfer, const std::string& error) {
    // Bytes of a failed attempt are taken back, so a retry does not count them twice: 300 received
    // and lost, then 1000 on the retry, leave 1000.
    owner.received_.fetch_sub(transfer->attemptBytes, std::memory_order_relaxed);
    transfer->attemptBytes = 0;
    transfer->request.sink->Abandon();
    // `retries` counts the attempts after the first: 2 allows attempts 0, 1 and 2. `onDone` hears
    // only the error of the last one.
    if (transfer->attempt < transfer->request.retries) {
      ++transfer->attempt;
      retrying.push_back(std::move(transfer));
      return;
    }
    if (transfer->request.onDone) transfer->request.onDone(error);
  }

  void CheckTimeouts() {
    const auto now = clock.SteadyNow();
    // Gathered first and ended after the loop, because EndAttempt erases from `running`.
    std::vector<std::pair<Transfer*, std::string>> expired;
    for (const auto& transfer : running) {
      const auto& request = transfer->request;
      if (now - transfer->lastProgress >= request.stallTimeout) {
        expired.emplace_back(transfer.get(),
                             "stalled: no data for " + std::to_string(request.stallTimeout.count()) + " ms");
      } else if (request.totalTimeout && now - transfer->started >= *request.totalTimeout) {
        expired.emplace_back(transfer.get(),
                             "timed out after " + std::to_string(request.totalTimeout->count()) + " ms");
      } else if (request.minimumRate > 0 && now - transfer->rateWindowStart >= request.rateWindow) {
        // Judged over the whole time since the window began, however late this look comes.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer->rateWindowStart);
        const std::uint64_t got = transfer->attemptBytes - transfer->rateWindowBytes;
        // Both sides are in thousandths of bytes: at a minimum of 1000 bytes/s, 4000 bytes in 6000
        // ms give 4,000,000 < 6,000,000, and the attempt ends. A window with no bytes at all is
        // left to the stall limit and just starts anew.
        if (got > 0 && got * 1000 < request.minimumRate * static_cast<std::uint64_t>(elapsed.count())) {
          expired.emplace_back(transfer.get(), "stalled: " + std::to_string(got) + " bytes in " +
                                                   std::to_string(elapsed.count()) + " ms, under " +
                                                   std::to_string(request.minimumRate) + " bytes/s");
        } else {
          transfer->rateWindowStart = now;
          transfer->rateWindowBytes = transfer->attemptBytes;
        }
      }
    }
    for (auto& [transfer, why] : expired) EndAttempt(transfer, CURLE_OK, why);
  }

  TransferEngine& owner;
  const int limit;
  const Clock& clock;
  CURLM* multi = nullptr;
  // Guards the members that other threads touch; the lists without a guard belong to the I/O
  // thread and need no lock.
  Mutex mutex;
  bool stop KORVEL_GUARDED_BY(mutex) = false;
  // Shared with the clock's handler, so a call of that handler still finds a valid object even
  // while the engine goes away.
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  Event<>::Handler clockMoved;
  std::deque<Queued> incoming KORVEL_GUARDED_BY(mutex);
  std::deque<Queued> queued;                               // I/O thread only: submitted, not begun
  std::deque<std::unique_ptr<Transfer>> retrying;          // I/O thread only: failed, to try again
  std::vector<std::unique_ptr<Transfer>> running;          // I/O thread only
  std::vector<CURL*> spareHandles;                         // I/O thread only: handles of ended transfers
  std::vector<std::unique_ptr<Transfer>> verifying;        // I/O thread only: transferred, being checked
  std::deque<std::pair<Transfer*, std::string>> verdicts KORVEL_GUARDED_BY(mutex);
  std::thread thread;
};

TransferEngine::TransferEngine(int parallelLimit, const Clock& clock)
    : impl_(std::make_unique<Impl>(*this, parallelLimit, clock)) {}

// Defined here, where Impl is a complete type, as `unique_ptr` needs that to destroy it.
TransferEngine::~TransferEngine() = default;

void TransferEngine::Submit(TransferRequest request) { impl_->Submit(std::move(request)); }

void TransferEngine::Submit(TransferSource source) { impl_->Submit(std::move(source)); }

}  // namespace Korvel::Assets
