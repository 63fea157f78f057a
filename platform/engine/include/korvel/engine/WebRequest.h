#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Engine {

/// How a web request ended.
enum class WebRequestResult : int {
  InProgress = 0,
  Success = 1,
  /// No answer: refused or lost connection, unknown host, TLS failure, a time limit reached, a
  /// refused redirect, abort.
  ConnectionError = 2,
  /// The server answered with HTTP status 400 or above.
  ProtocolError = 3,
  /// The answer could not be taken in (larger than the request's limit, bad content encoding).
  DataProcessingError = 4,
};

/// Which of its limits ended a request.
enum class WebRequestLimit : int {
  None = 0,
  /// No connection (its TLS handshake included) within `WebRequestLimits::connectTimeout`.
  Connect = 1,
  /// Connected, but nothing came or went for `WebRequestLimits::silenceTimeout`.
  Silence = 2,
  /// The whole request took longer than `WebRequestLimits::totalTimeout`.
  Total = 3,
  /// The reply's body is larger than `WebRequestLimits::maxReplyBytes` (declared or as it came), or
  /// its headers are larger than 64 KiB.
  ReplySize = 4,
  /// A redirect was refused: to a scheme other than http or https, from https to anything but
  /// https, or one more than `WebRequestLimits::maxRedirects`.
  Redirect = 5,
};

/// The limits of one web request. A request that reaches one of them fails with an error text
/// that names it: a reply too large as a data-processing error, every other one as a connection
/// error.
struct WebRequestLimits {
  /// Time to connect to the server, TLS handshake included (again after each redirect).
  std::chrono::milliseconds connectTimeout{10'000};
  /// Once connected: the longest time without a byte received or sent.
  std::chrono::milliseconds silenceTimeout{15'000};
  /// The whole request, redirects included.
  std::chrono::milliseconds totalTimeout{60'000};
  /// The most reply-body bytes kept (after content decoding). Never more is held.
  std::size_t maxReplyBytes = 16u * 1024u * 1024u;
  /// The most redirects followed; 0 follows none.
  int maxRedirects = 5;

  /// The limits above, with each time limit that the deployment settings name in milliseconds
  /// (`Korvel::SettingKeys::WebRequestConnectTimeout`, `WebRequestSilenceTimeout`,
  /// `WebRequestTotalTimeout`) in its place.
  static WebRequestLimits Defaults();
};

class WebRequest;

/// Stands in for the async task library's web-request error. The error an awaiting asynchronous
/// method receives when its request did not succeed. Its
/// message is the request's error text, followed by a line break and the reply body when the
/// body is not blank.
class WebRequestError : public std::runtime_error {
 public:
  explicit WebRequestError(const std::shared_ptr<WebRequest>& request);
  [[nodiscard]] WebRequestResult result() const noexcept { return result_; }
  [[nodiscard]] long responseCode() const noexcept { return response_code_; }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  [[nodiscard]] WebRequestLimit limitReached() const noexcept { return limit_; }
  [[nodiscard]] const std::shared_ptr<WebRequest>& request() const noexcept { return request_; }

 private:
  std::shared_ptr<WebRequest> request_;
  WebRequestResult result_;
  long response_code_;
  std::string error_;
  WebRequestLimit limit_;
};

/// Stands in for the engine's web-request operation (and the async task library's wait on it).
/// The handle of a sent request. A routine waits on it with `co_await op` (the routine goes on
/// once the request is done, whatever its result); an asynchronous method (`Korvel::Task`)
/// awaits it with `co_await op` too, resuming on the main thread with the request, or with a
/// `WebRequestError` when it did not succeed.
///
/// Thread: engine main thread only.
class WebRequestAsyncOperation {
 public:
  explicit WebRequestAsyncOperation(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
  [[nodiscard]] bool isDone() const;
  [[nodiscard]] const std::shared_ptr<WebRequest>& webRequest() const noexcept { return request_; }

  struct Awaiter {
    std::shared_ptr<WebRequest> request;
    [[nodiscard]] bool await_ready() const;
    void await_suspend(std::coroutine_handle<> awaiting) const;
    std::shared_ptr<WebRequest> await_resume() const;
  };
  Awaiter operator co_await() const { return Awaiter{request_}; }

 private:
  std::shared_ptr<WebRequest> request_;
};

/// Stands in for the engine's web request. An HTTP(S) request: method, address, headers and body, the reply collected
/// in memory.
///
/// The transfer runs on the engine's one I/O thread (libcurl's multi interface); its completion
/// is posted to the main thread, which updates the request and resumes whoever waits, in the
/// frame loop. TLS peers are verified; only http and https are spoken. Every request is bounded by
/// its `limits`: in time (connecting, silence, in all), in the size of its reply, and in its
/// redirects, which are followed to http or https only, and from https to https only.
///
/// Thread: engine main thread only.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  static std::shared_ptr<WebRequest> Get(std::string url);
  /// A POST with `body` and the header "Content-Type" set to `contentType`.
  static std::shared_ptr<WebRequest> Post(std::string url, std::string body, std::string contentType);
  WebRequest(std::string url, std::string method);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Settings, read when the request is sent.
  std::string url;
  std::string method;
  /// Set to `WebRequestLimits::Defaults()` when the request is made.
  WebRequestLimits limits;

  void SetRequestHeader(const std::string& name, const std::string& value);
  /// The bytes to send (the upload).
  void SetBody(std::string body) { body_ = std::move(body); }
  [[nodiscard]] const std::string& body() const noexcept { return body_; }

  /// Starts the transfer. A request is sent once: a second call raises
  /// `Korvel::InvalidOperationError`.
  WebRequestAsyncOperation SendWebRequest();
  /// Ends a transfer in progress as a connection error "Request aborted".
  void Abort();

  [[nodiscard]] bool isDone() const noexcept { return done_; }
  [[nodiscard]] WebRequestResult result() const noexcept { return result_; }
  /// The error text; empty on success.
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  /// The limit that ended the request, or `WebRequestLimit::None`.
  [[nodiscard]] WebRequestLimit limitReached() const noexcept { return limit_; }
  /// The HTTP status (0 before an answer).
  [[nodiscard]] long responseCode() const noexcept { return response_code_; }
  /// The reply body as received (bytes) and as text (the same bytes, read as UTF-8).
  [[nodiscard]] const std::string& downloadData() const noexcept { return download_; }
  [[nodiscard]] const std::string& downloadText() const noexcept { return download_; }
  /// A header of the reply (name in any case), or "" when absent.
  [[nodiscard]] std::string GetResponseHeader(const std::string& name) const;

  struct Transfer;  // the I/O side

 private:
  friend class WebRequestAsyncOperation;
  void Complete(Transfer& transfer);

  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  bool sent_ = false;
  bool done_ = false;
  WebRequestResult result_ = WebRequestResult::InProgress;
  std::string error_;
  WebRequestLimit limit_ = WebRequestLimit::None;
  long response_code_ = 0;
  std::string download_;
  std::map<std::string, std::string> response_headers_;
  std::shared_ptr<Transfer> transfer_;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace Engine
