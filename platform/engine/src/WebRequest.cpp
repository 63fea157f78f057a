/*
 * Sends HTTP requests on one background thread and reports their results on the main thread.
 * SendWebRequest copies the request into a Transfer and queues it; the worker drives it with
 * libcurl, whose callbacks fill the Transfer and enforce the limits. When it ends, Finish posts it
 * to the main thread, where Complete moves the results into the request and resumes the coroutines
 * awaiting it. Ownership of the Transfer's data passes along that path, so the fields need no
 * lock; the atomic abort flag is the one signal sent to a running transfer.
 */
#include "korvel/engine/WebRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <thread>

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Mutex.h"
#include "korvel/engine/MainThread.h"

namespace Engine {

namespace detail {
void TouchMainThreadQueue();
}

namespace {
using SteadyClock = std::chrono::steady_clock;

// Headers of one response beyond this fail the request: a reply's own headers are a few hundred bytes.
constexpr std::size_t kMaxHeaderBytes = 64u * 1024u;
// The longest the I/O thread sleeps with nothing due (a request's own limits wake it sooner).
constexpr std::chrono::milliseconds kIdlePoll{1000};

std::string Lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  // Text that is all blanks gives an empty string, and end below is then certain to be found.
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// "300 ms", or "15 s" for whole seconds.
std::string Duration(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // 15000 gives "15 s", while 1500 is not a whole number of seconds and stays "1500 ms".
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Where a redirect points, resolved against the address that answered with it.
struct RedirectTarget {
  std::string scheme;  // lower case; empty when the address cannot be read
  std::string shown;   // scheme://host[:port], without path or query, which may hold what is private
};

// The old address is set first and the location on top of it, so a relative "/login" takes over
// its scheme and host. On failure the scheme stays empty, which AcceptRedirect refuses.
RedirectTarget ResolveRedirect(const char* from, const std::string& location) {
  RedirectTarget target;
  CURLU* url = curl_url();
  if (url == nullptr) return target;
  // A part the address lacks comes back as an empty string. The text libcurl allocates is freed
  // here on either path.
  auto part = [url](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  if (from != nullptr && curl_url_set(url, CURLUPART_URL, from, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    target.scheme = Lower(part(CURLUPART_SCHEME));
    // No default port is asked for, so this is filled only when the address names one.
    const std::string port = part(CURLUPART_PORT);
    target.shown = target.scheme + "://" + part(CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
  }
  curl_url_cleanup(url);
  return target;
}

// Eight characters is the length of the prefix; a shorter address simply fails the comparison.
bool StartsHttps(const std::string& url) { return Lower(url.substr(0, 8)) == "https://"; }
}  // namespace

/// Everything the I/O thread touches, copied from the request when it is sent. The main thread
/// reads the results only after the completion has been posted to it.
struct WebRequest::Transfer {
  // Weak, so a running transfer does not keep a request alive that nobody holds any more.
  std::weak_ptr<WebRequest> owner;
  std::string url;
  std::string method;
  std::string body;
  std::vector<std::string> headers;
  WebRequestLimits limits;
  std::string extra_ca_file;  // trusted besides the system store; empty for none
  // Set on the main thread and read by OnProgress on the I/O thread, hence atomic.
  std::atomic<bool> abort{false};

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl writes here for as long as the handle lives, so the buffer belongs to the same object.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string reply;
  std::string status_line;
  std::map<std::string, std::string> reply_headers;
  std::size_t header_bytes = 0;  // of the response being read
  CURLcode code = CURLE_OK;
  long status = 0;

  // The limits' clocks, on the I/O thread. A hop is one connection and its exchange: the first,
  // and one more after each redirect.
  SteadyClock::time_point started;
  SteadyClock::time_point hop_started;
  SteadyClock::time_point last_activity;
  // Selects which limit applies to the hop: connect while false, silence once true.
  bool connected = false;
  curl_off_t received = 0;
  curl_off_t sent = 0;
  int redirects = 0;
  WebRequestLimit limit = WebRequestLimit::None;  // set once, by the limit that ends the request
  std::string limit_error;

  // The first limit reached is the one reported; later calls change nothing.
  void Reach(WebRequestLimit reached, std::string error) {
    if (limit != WebRequestLimit::None) return;
    limit = reached;
    limit_error = std::move(error);
    if (reached == WebRequestLimit::ReplySize) reply = std::string();  // keep none of it
  }

  void Active() { last_activity = SteadyClock::now(); }

  void BeginHop() {
    hop_started = SteadyClock::now();
    connected = false;
  }

  // When the next time limit falls due.
  [[nodiscard]] SteadyClock::time_point Deadline() const {
    // The earlier of the total limit and the current phase's. With 60 s in total, 10 s to connect
    // and 15 s of silence, an unconnected first hop is due at 10 s; once connected and last active
    // at 50 s, the total at 60 s comes before the silence at 65 s.
    const auto whole = started + limits.totalTimeout;
    const auto phase = connected ? last_activity + limits.silenceTimeout : hop_started + limits.connectTimeout;
    return std::min(whole, phase);
  }

  // Reaches the time limit that has fallen due at `now`, if any; true when one has.
  bool CheckTime(SteadyClock::time_point now) {
    // The total is tested first, so it is the one named when two limits fall due together.
    if (now >= started + limits.totalTimeout) {
      Reach(WebRequestLimit::Total, "the request took longer than " + Duration(limits.totalTimeout));
    } else if (!connected && now >= hop_started + limits.connectTimeout) {
      Reach(WebRequestLimit::Connect, "no connection to the server within " + Duration(limits.connectTimeout));
    } else if (connected && now >= last_activity + limits.silenceTimeout) {
      Reach(WebRequestLimit::Silence, "the server sent nothing for " + Duration(limits.silenceTimeout));
    }
    // Also true when a callback reached a limit earlier, so the caller ends that transfer as well.
    return limit != WebRequestLimit::None;
  }

  // At the end of a response's headers: refuses a redirect this request may not follow; true
  // when the transfer may go on.
  bool AcceptRedirect() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    auto location = reply_headers.find("location");
    // Other statuses, 304, and a redirect without a usable location are passed on as ordinary
    // replies.
    if (code < 300 || code >= 400 || code == 304 || location == reply_headers.end() || location->second.empty())
      return true;
    char* from = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &from);
    const RedirectTarget target = ResolveRedirect(from, location->second);
    std::string why;
    // An address that could not be read has an empty scheme and is refused here too.
    if (target.scheme != "http" && target.scheme != "https") {
      why = "only http and https are followed";
    } else if (from != nullptr && StartsHttps(from) && target.scheme != "https") {
      // Counts redirects already followed: with a maximum of 2, the counter is 0, then 1, and the
      // third redirect finds 2 and is refused.
      why = "a request made over https is only redirected to https";
    } else if (redirects >= limits.maxRedirects) {
      why = limits.maxRedirects <= 0
                ? std::string("this request follows no redirects")
                : "this request follows at most " + std::to_string(limits.maxRedirects) + " redirects";
    }
    if (!why.empty()) {
      const std::string shown = target.scheme.empty() ? std::string("an unreadable address") : target.shown;
      Reach(WebRequestLimit::Redirect, "a redirect to " + shown + " is refused: " + why);
      return false;
    }
    ++redirects;
    // The next hop gets its own connect limit, while the total limit keeps running from the start.
    BeginHop();
    return true;
  }

  // Runs on the main thread once the transfer has ended.
  static void Deliver(const std::shared_ptr<Transfer>& transfer) {
    // If the request is gone, the lock fails and the results are dropped.
    if (auto request = transfer->owner.lock()) request->Complete(*transfer);
  }

  ~Transfer() {
    // The handle goes first because it still points at the header list and at strings in this
    // object.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }
};

namespace {

std::string TooLarge(std::size_t limit) { return "the reply is larger than " + std::to_string(limit) + " bytes"; }

// Returning anything but the number of bytes given makes libcurl end the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<WebRequest::Transfer*>(user);
  const size_t bytes = size * count;
  transfer->Active();
  std::string& reply = transfer->reply;
  const std::size_t limit = transfer->limits.maxReplyBytes;
  // Compared by subtraction so that no sum can overflow; the reply never exceeds the limit, so the
  // difference cannot wrap. With a limit of 100 and 80 bytes held, 20 more fit and 21 do not.
  if (bytes > limit - reply.size()) {
    transfer->Reach(WebRequestLimit::ReplySize, TooLarge(limit));
    return 0;  // ends the transfer with a write error
  }
  // Grow as a string would, but never past the limit.
  if (reply.size() + bytes > reply.capacity())
    reply.reserve(std::min(limit, std::max(reply.size() + bytes, 2 * reply.capacity())));
  // Example of the growth above: with a limit of 1500, a capacity of 1000 and 900 bytes held, 200
  // more reserve min(1500, max(1100, 2000)) = 1500.
  reply.append(data, bytes);
  return bytes;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<WebRequest::Transfer*>(user);
  const size_t bytes = size * count;
  transfer->Active();
  std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue): start over.
    transfer->status_line = Trim(line);
    transfer->reply_headers.clear();
    transfer->header_bytes = 0;
  }
  transfer->header_bytes += bytes;
  if (transfer->header_bytes > kMaxHeaderBytes) {
    transfer->Reach(WebRequestLimit::ReplySize,
                    "the reply's headers are larger than " + std::to_string(kMaxHeaderBytes / 1024) + " KiB");
    return 0;
  }
  // The blank line ends the headers, so the status and location are known here. Returning 0 stops
  // the transfer before the redirect is followed.
  if (line == "\r\n" || line == "\n") return transfer->AcceptRedirect() ? bytes : 0;
  // Names are stored in lower case, as GetResponseHeader looks them up. When a name repeats, the
  // last value replaces the earlier ones.
  if (line.rfind("HTTP/", 0) != 0) {
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      transfer->reply_headers[Lower(std::string(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
  }
  return bytes;
}

// The connection of a hop stands (TLS included); the request is about to go out.
int OnConnected(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<WebRequest::Transfer*>(user);
  // From here the silence limit replaces the connect limit. Its clock must be started now, since
  // last_activity may be unset or date from an earlier hop.
  transfer->connected = true;
  transfer->Active();
  return CURL_PREREQFUNC_OK;
}

// Adds the deployment's extra certificate authority to the store libcurl filled from the system.
CURLcode TrustExtraAuthority(CURL*, void* ssl_context, void* user) {
  const auto* transfer = static_cast<const WebRequest::Transfer*>(user);
  // The context keeps ownership of the store, so nothing is freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  return X509_STORE_load_file(store, transfer->extra_ca_file.c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<WebRequest::Transfer*>(user);
  // libcurl also calls this when nothing moves, so only a changed count is activity; otherwise the
  // silence limit would not fall due. Bytes sent count too, which keeps a long upload alive.
  if (received != transfer->received || sent != transfer->sent) {
    transfer->received = received;
    transfer->sent = sent;
    transfer->Active();
  }
  // A nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which Complete reports as
  // an abort.
  return transfer->abort.load(std::memory_order_acquire) ? 1 : 0;
}

/// The engine's one HTTP I/O thread.
class HttpWorker {
 public:
  // Created by the first request that is sent and destroyed at program exit, when the thread is
  // joined.
  static HttpWorker& Get() {
    static HttpWorker worker;
    return worker;
  }

  void Submit(std::shared_ptr<WebRequest::Transfer> transfer) {
    {
      Korvel::MutexLock lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    // Wakes the thread from its poll. A wakeup sent before the poll begins makes that poll return
    // at once, so the new transfer does not wait out the idle time.
    curl_multi_wakeup(multi_);
  }

  // Called after the abort flag is set, so that the loop soon runs the transfer and OnProgress
  // sees the flag.
  void Wake() { curl_multi_wakeup(multi_); }

  ~HttpWorker() {
    {
      Korvel::MutexLock lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // After the join no other thread uses active_ or multi_, so both can be taken apart here.
    // Transfers still running are dropped without a completion.
    thread_.join();
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    curl_multi_cleanup(multi_);
  }

 private:
  HttpWorker() {
    // The queue that completions go to must outlive this worker: make it exist first.
    detail::TouchMainThreadQueue();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Started last, because Loop uses multi_ at once.
    thread_ = std::thread([this] { Loop(); });
  }

  // Runs on the I/O thread. The options below hold raw pointers into the transfer, which its entry
  // in active_ keeps alive.
  void Start(const std::shared_ptr<WebRequest::Transfer>& transfer) {
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Each redirect is judged at the end of its headers (`AcceptRedirect`); libcurl's own rules
    // say the same, as a second line.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A negative value would mean unlimited to libcurl, whereas AcceptRedirect takes it as none;
    // clamping to 0 keeps the two in agreement.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, transfer->limits.maxRedirects)));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, StartsHttps(transfer->url) ? "https" : "http,https");
    // Ends a reply early when its announced length is too large. OnBody covers replies that
    // announce none, and counts the bytes after decompression.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->limits.maxReplyBytes));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // Without this libcurl does not call OnProgress, and aborts would go unnoticed.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Kept in the transfer because TrustExtraAuthority reads it later, during the TLS setup.
    transfer->extra_ca_file = Korvel::DeploymentSettings::GetOr(Korvel::SettingKeys::TlsCaFile, "");
    if (!transfer->extra_ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, TrustExtraAuthority);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
#if LIBCURL_VERSION_NUM >= 0x075700
      // The hook adds to the store it is given: keep it off the store libcurl shares between requests.
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    }

    // POST and PUT count as having a body even when it is empty, so they announce a length of 0.
    const bool has_body = !transfer->body.empty() || transfer->method == "POST" || transfer->method == "PUT";
    if (transfer->method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (transfer->method == "HEAD") {
      // Tells libcurl not to expect a body, which a custom method name alone would not do.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // POST needs no name here, as setting the post fields below selects it. A PUT combines its
      // own name with those fields, and a DELETE without a body sends just the name.
      if (transfer->method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer->method.c_str());
    }
    if (has_body && transfer->method != "GET" && transfer->method != "HEAD") {
      // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so it
      // must stay unchanged in the transfer.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
    }
    // A header name with nothing after the colon removes libcurl's own Expect header, so larger
    // bodies are sent without waiting for a 100 Continue.
    transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
    for (const auto& header : transfer->headers)
      transfer->header_list = curl_slist_append(transfer->header_list, header.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

    // Time spent in the queue is not counted; both the total and the connect limit start here.
    transfer->started = SteadyClock::now();
    transfer->BeginHop();
    active_[easy] = transfer;
    curl_multi_add_handle(multi_, easy);
  }

  void Finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    // A handle that has already been finished is ignored, so a transfer is delivered at most once.
    if (it == active_.end()) return;
    // This copy keeps the transfer, and with it the handle, alive after the map entry is erased.
    auto transfer = it->second;
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    transfer->code = code;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer->status);
    // From here the main thread owns the transfer's data, so this must stay the last step and
    // nothing here may touch it afterwards.
    MainThread::Post([transfer] { WebRequest::Transfer::Deliver(transfer); });
  }

  void Loop() {
    for (;;) {
      std::vector<std::shared_ptr<WebRequest::Transfer>> starting;
      {
        Korvel::MutexLock lock(mutex_);
        if (stopping_) return;
        // Takes the whole queue in one step, so Submit is not blocked while the handles are set
        // up.
        starting.swap(incoming_);
      }
      for (auto& transfer : starting) Start(transfer);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        // Both fields are copied into the call, because removing the handle in Finish invalidates
        // the message.
        if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
      }
      // Runs after finished transfers are collected, so one that completed in this pass is not
      // reported as timed out.
      const auto wait = EndOverdue();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  // Ends every transfer past one of its time limits; how long until the next one falls due.
  std::chrono::milliseconds EndOverdue() {
    const auto now = SteadyClock::now();
    // Gathered first because Finish erases from active_, which would upset the loop over it.
    std::vector<CURL*> overdue;
    auto next = now + kIdlePoll;
    for (auto& [easy, transfer] : active_) {
      if (transfer->CheckTime(now)) {
        overdue.push_back(easy);
      } else {
        next = std::min(next, transfer->Deadline());
      }
    }
    // The code matters little: CheckTime has recorded the limit, and Complete looks at that first.
    for (CURL* easy : overdue) Finish(easy, CURLE_OPERATION_TIMEDOUT);
    // Rounded up, so the wait never ends just before a limit is due.
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, SteadyClock::duration::zero()));
  }

  Korvel::Mutex mutex_;
  std::vector<std::shared_ptr<WebRequest::Transfer>> incoming_ KORVEL_GUARDED_BY(mutex_);
  bool stopping_ KORVEL_GUARDED_BY(mutex_) = false;
  // Used by the I/O thread while it runs; other threads may call just curl_multi_wakeup on it.
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<WebRequest::Transfer>> active_;  // I/O thread only
  std::thread thread_;
};

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string ErrorMessage(const std::shared_ptr<WebRequest>& request) {
  std::string message = request->error();
  // An error reply often explains itself in its body, so any text there follows the error on a new
  // line.
  if (!IsBlank(request->downloadText())) message += "\n" + request->downloadText();
  return message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

WebRequestError::WebRequestError(const std::shared_ptr<WebRequest>& request)
    : std::runtime_error(ErrorMessage(request)),
      request_(request),
      result_(request->result()),
      response_code_(request->responseCode()),
      error_(request->error()),
      limit_(request->limitReached()) {}

bool WebRequestAsyncOperation::isDone() const { return request_ && request_->isDone(); }

// A finished request is not suspended on, since Complete has already resumed its waiters and would
// not run again.
bool WebRequestAsyncOperation::Awaiter::await_ready() const { return request->isDone(); }

void WebRequestAsyncOperation::Awaiter::await_suspend(std::coroutine_handle<> awaiting) const {
  // Several coroutines may await one request; Complete resumes them in the order they were added.
  request->waiters_.push_back(awaiting);
}

std::shared_ptr<WebRequest> WebRequestAsyncOperation::Awaiter::await_resume() const {
  // Anything but Success throws, including a reply with status 400 or above.
  if (request->result() != WebRequestResult::Success) throw WebRequestError(request);
  return request;
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  return std::make_shared<WebRequest>(std::move(url), "GET");
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string contentType) {
  auto request = std::make_shared<WebRequest>(std::move(url), "POST");
  request->SetBody(std::move(body));
  request->SetRequestHeader("Content-Type", contentType);
  return request;
}

WebRequestLimits WebRequestLimits::Defaults() {
  WebRequestLimits limits;
  // Only a whole number above zero, in milliseconds, replaces the built-in limit; a missing, zero,
  // negative or text setting leaves it as it is.
  auto configured = [](std::string_view key, std::chrono::milliseconds& limit) {
    if (auto value = Korvel::DeploymentSettings::FindJson(key);
        value && value->is_number_integer() && value->get<std::int64_t>() > 0) {
      limit = std::chrono::milliseconds(value->get<std::int64_t>());
    }
  };
  configured(Korvel::SettingKeys::WebRequestConnectTimeout, limits.connectTimeout);
  configured(Korvel::SettingKeys::WebRequestSilenceTimeout, limits.silenceTimeout);
  configured(Korvel::SettingKeys::WebRequestTotalTimeout, limits.totalTimeout);
  return limits;
}

WebRequest::WebRequest(std::string url_, std::string method_)
    : url(std::move(url_)), method(std::move(method_)), limits(WebRequestLimits::Defaults()) {}

WebRequest::~WebRequest() {
  // Stops a transfer whose result nobody can receive any more.
  if (transfer_ && !done_) {
    transfer_->abort.store(true, std::memory_order_release);
    HttpWorker::Get().Wake();
  }
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  // A line break would end the header early and begin another, and a colon in the name would shift
  // where the value starts.
  if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
    throw Korvel::ArgumentError("a header name or value holds a line break or a colon", "name");
  }
  for (auto& header : headers_) {
    // Names are compared without regard to case, so setting "content-type" replaces "Content-Type"
    // and does not send both.
    if (Lower(header.first) == Lower(name)) {
      header.second = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

WebRequestAsyncOperation WebRequest::SendWebRequest() {
  // A request object is good for one send, even after it has failed.
  if (sent_) throw Korvel::InvalidOperationError("the web request has already been sent");
  sent_ = true;
  auto transfer = std::make_shared<Transfer>();
  // Needs the request to be owned by a shared_ptr, as those from Get and Post are;
  // shared_from_this below throws otherwise.
  transfer->owner = weak_from_this();
  transfer->url = url;
  transfer->method = method.empty() ? "GET" : method;
  // Copied, so changing the request after sending does not affect what goes out.
  transfer->body = body_;
  transfer->limits = limits;
  for (const auto& [name, value] : headers_) transfer->headers.push_back(name + ": " + value);
  transfer_ = transfer;
  HttpWorker::Get().Submit(std::move(transfer));
  return WebRequestAsyncOperation(shared_from_this());
}

// Only asks for the end: the request is done when Complete runs later on the main thread. Before
// sending or after completion this has no effect.
void WebRequest::Abort() {
  if (transfer_ && !done_) {
    transfer_->abort.store(true, std::memory_order_release);
    HttpWorker::Get().Wake();
  }
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
  auto it = response_headers_.find(Lower(name));
  return it == response_headers_.end() ? std::string() : it->second;
}

void WebRequest::Complete(Transfer& transfer) {
  if (done_) return;
  response_code_ = transfer.status;
  // libcurl refused the announced length before OnBody saw any data, so the limit is recorded
  // here.
  if (transfer.code == CURLE_FILESIZE_EXCEEDED) {
    transfer.Reach(WebRequestLimit::ReplySize, TooLarge(transfer.limits.maxReplyBytes));
  }
  download_ = std::move(transfer.reply);
  response_headers_ = std::move(transfer.reply_headers);
  limit_ = transfer.limit;
  // Tested before the libcurl code, because a callback that stops a transfer shows up there as a
  // mere write error.
  if (limit_ != WebRequestLimit::None) {
    result_ = limit_ == WebRequestLimit::ReplySize ? WebRequestResult::DataProcessingError
                                                   : WebRequestResult::ConnectionError;
    error_ = transfer.limit_error;
  } else if (transfer.code == CURLE_OK) {
    // Statuses below 400 are a success, so a 304 does not throw when awaited.
    if (response_code_ >= 400) {
      result_ = WebRequestResult::ProtocolError;
      error_ = transfer.status_line.empty() ? "HTTP/1.1 " + std::to_string(response_code_) : transfer.status_line;
    } else {
      result_ = WebRequestResult::Success;
    }
  } else if (transfer.code == CURLE_ABORTED_BY_CALLBACK) {
    result_ = WebRequestResult::ConnectionError;
    error_ = "Request aborted";
  } else if (transfer.code == CURLE_WRITE_ERROR || transfer.code == CURLE_BAD_CONTENT_ENCODING) {
    result_ = WebRequestResult::DataProcessingError;
    error_ = curl_easy_strerror(transfer.code);
  } else {
    result_ = WebRequestResult::ConnectionError;
    error_ = transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer) : curl_easy_strerror(transfer.code);
  }
  // Set before the waiters resume, as they may query the request or await it again.
  done_ = true;
  // The transfer argument stays valid, because Deliver's caller still holds a reference to it.
  transfer_.reset();
  // Moved to a local so that the loop does not depend on a member that resumed code could change.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  auto keep_alive = shared_from_this();  // a resumed waiter may drop the last other reference
  for (auto waiter : waiters) waiter.resume();
}

}  // namespace Engine
