/*
 * Answers the launcher's version checks and announcement requests on a loopback port, and lets
 * tests steer the replies through setters or control endpoints. `Start` binds the port and runs
 * one I/O thread. `Accept` makes a `Session` for each connection, plain or TLS, which reads a
 * request, has `Impl::Answer` build the reply, writes it and waits for the next. Version checks
 * pass through `VersionReply` to `IsValidVersionToken`. The playing fault, the required version
 * and the counters are atomics in `Impl`, because test threads and the I/O thread share them.
 */
#include "GameHttpServer.h"

#include <utility>  // before Boost.Asio, which uses std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "AcceptLoop.h"
#include "KeepAlive.h"
#include "QueryText.h"
#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/common/Json.h"

namespace Korvel::DevServer {
namespace {

using detail::AcceptLoop;
using detail::ConnectionSlot;
using detail::ParseQuery;

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::string_view kVersionPath = "/api/userRole/getVersion";
constexpr std::string_view kAnnouncementPath = "/gonggao.json";
// A larger body makes the read in `ReadRequest` fail, so the connection is closed with no reply.
constexpr std::size_t kBodyLimit = 64 * 1024;

// Takes plain decimal digits only. Eighteen digits stay below the 19-digit maximum of `int64_t`,
// so an accepted text cannot overflow.
std::optional<std::int64_t> ParseDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` stops at the first character it cannot use: for "12a" `end` points at the "a", so
  // the text is refused instead of being read as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // `from_chars` accepts a leading minus, so "-5" gets this far and is refused here.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<VersionFault> ParseVersionFault(std::string_view text) {
  if (text == "none") return VersionFault::None;
  if (text == "503") return VersionFault::ServiceUnavailable;
  if (text == "500") return VersionFault::Code500;
  if (text == "fraction") return VersionFault::DataFraction;
  if (text == "absent") return VersionFault::DataAbsent;
  if (text == "string") return VersionFault::DataAsString;
  if (text == "silent") return VersionFault::Silent;
  return std::nullopt;
}

// Decrypts first, then compares the fixed text before the number, then reads the remainder as the
// timestamp. Anything after the digits spoils the token, since `ParseDigits` must use up the whole
// remainder.
bool IsValidVersionToken(std::string_view token, int expectedType, std::string_view base64Key,
                         std::string_view base64IV, std::int64_t nowMillis, std::int64_t windowMillis) {
  std::string plain;
  try {
    plain = Cipher::DecryptText(token, base64Key, base64IV);
  } catch (const std::exception&) {
    // A token that cannot be decrypted is an ordinary refusal for the caller, so the exception
    // ends here.
    return false;
  }
  const std::string prefix = "type=" + std::to_string(expectedType) + "&timestamp=";
  // A `plain` shorter than the prefix also compares unequal, which keeps the `substr` below within
  // range.
  if (plain.compare(0, prefix.size(), prefix) != 0) return false;
  auto stamp = ParseDigits(std::string_view(plain).substr(prefix.size()));
  if (!stamp) return false;
  // The distance counts in both directions, so a client clock may run ahead or behind. With a
  // window of 300000, a stamp of 1000000 holds at 1300000 (skew 300000) and is refused at 1300001.
  const std::int64_t skew = nowMillis > *stamp ? nowMillis - *stamp : *stamp - nowMillis;
  return skew <= windowMillis;
}

struct GameHttpServer::Impl {
  // The TLS identity is loaded here, so unusable PEM text throws from the constructor, before
  // `Start` is reached.
  explicit Impl(Options given) : options(std::move(given)), acceptor(ioc) {
    if (options.tls) {
      tlsContext.emplace(ssl::context::tls_server);
      tlsContext->use_certificate_chain(net::buffer(options.tls->certificateChainPem));
      tlsContext->use_private_key(net::buffer(options.tls->privateKeyPem), ssl::context::pem);
    }
  }

  template <class Stream>
  class Session;

  const Clock& clock() const { return options.clock != nullptr ? *options.clock : Clock::System(); }

  // Builds the whole reply in memory, on the I/O thread. The status starts as 200 and a branch
  // changes it only for a refusal, so each branch has just its own exceptions to state.
  http::response<http::string_body> Answer(const http::request<http::string_body>& request) {
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    // Without a "?" `question` is `npos`, and `substr` then yields the whole target.
    const std::string path = target.substr(0, question);
    const auto query =
        ParseQuery(question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1));

    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::server, "korvel-devserver");
    // Carries over the client's wish to keep the connection; `Session::Write` reads it back from
    // the response to decide whether to go on.
    response.keep_alive(request.keep_alive());
    auto json = [&response](const nlohmann::json& body) {
      response.set(http::field::content_type, "application/json; charset=utf-8");
      response.body() = body.dump();
    };

    if (path == kVersionPath && request.method() == http::verb::post) {
      // `VersionReply` gets the response as well, because one of its faults changes the HTTP
      // status and not just the JSON code.
      json(VersionReply(request.body(), response));
    } else if (path == kAnnouncementPath && request.method() == http::verb::get) {
      stats.announcements.fetch_add(1);
      const Announcement& a = options.announcement;
      json({{"name", a.name},
            {"appName", a.appName},
            {"version", a.version},
            {"time", a.time},
            {"description", a.description}});
    } else if (path == "/_devserver/version-fault" && request.method() == http::verb::post) {
      auto it = query.find("kind");
      auto fault = it == query.end() ? std::nullopt : ParseVersionFault(it->second);
      if (!fault) {
        response.result(http::status::bad_request);
      } else {
        // `this->` is needed: the local `fault` hides the member of the same name.
        this->fault.store(*fault);
      }
      json({{"ok", fault.has_value()}});
    } else if (path == "/_devserver/required-version" && request.method() == http::verb::post) {
      auto it = query.find("value");
      int value = 0;
      // Text that does not start with a number, or a number too large for `int`, gives an error;
      // the required version then stays as it was.
      bool ok = it != query.end() &&
                std::from_chars(it->second.data(), it->second.data() + it->second.size(), value).ec == std::errc();
      if (ok) {
        requiredVersion.store(value);
      } else {
        response.result(http::status::bad_request);
      }
      json({{"ok", ok}});
    } else if (path == "/_devserver/version-stats") {
      json({{"requests", stats.requests.load()},
            {"accepted", stats.accepted.load()},
            {"refused", stats.refused.load()},
            {"announcements", stats.announcements.load()}});
    } else {
      response.result(http::status::not_found);
      response.set(http::field::content_type, "text/plain");
      response.body() = "not found";
    }
    // Must follow the last change to the body, since it sets Content-Length from the body's size.
    response.prepare_payload();
    return response;
  }

  // True when the version check is to go unanswered (it counts as received).
  bool LeavesUnanswered(const http::request<http::string_body>& request) {
    if (fault.load() != VersionFault::Silent || request.method() != http::verb::post) return false;
    const std::string_view target(request.target().data(), request.target().size());
    if (target.substr(0, target.find('?')) != kVersionPath) return false;
    // `Answer` is skipped for this request, so it is counted here; neither `accepted` nor
    // `refused` rises for it.
    stats.requests.fetch_add(1);
    return true;
  }

  // The order of the checks decides which reply wins: the 503 fault comes before the body is
  // looked at, then a malformed body, then a bad token, and only then the other faults. Each path
  // that returns raises `refused` or `accepted` exactly once.
  nlohmann::json VersionReply(const std::string& body, http::response<http::string_body>& response) {
    stats.requests.fetch_add(1);
    // Read once, so that a fault switched by another thread midway cannot mix two behaviours in
    // one reply.
    const VersionFault playing = fault.load();
    if (playing == VersionFault::ServiceUnavailable) {
      stats.refused.fetch_add(1);
      response.result(http::status::service_unavailable);
      return {{"code", 503}, {"message", "service unavailable"}};
    }
    // The last argument turns exceptions off; malformed JSON comes back as a discarded value,
    // tested next.
    nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    // The order matters: `contains` proves a member present before `[]` reads it, and the object
    // test comes before both.
    if (request.is_discarded() || !request.is_object() || !request.contains("type") ||
        !request["type"].is_number_integer() || !request.contains("sign") || !request["sign"].is_string()) {
      stats.refused.fetch_add(1);
      return {{"code", 400}, {"message", "bad request"}};
    }
    const int type = request["type"].get<int>();
    if (type != 1 || !IsValidVersionToken(request["sign"].get<std::string>(), type, options.base64Key, options.base64IV,
                                          clock().UnixMillis())) {
      stats.refused.fetch_add(1);
      return {{"code", 403}, {"message", "sign rejected"}};
    }
    // Played only for a token that held, so a bad token still gets 403 while this fault is on.
    if (playing == VersionFault::Code500) {
      stats.refused.fetch_add(1);
      return {{"code", 500}, {"message", "server error"}};
    }
    stats.accepted.fetch_add(1);
    nlohmann::json reply = {{"code", 200}, {"message", "success"}};
    switch (playing) {
      case VersionFault::DataFraction:
        reply["data"] = requiredVersion.load() + 0.5;
        break;
      case VersionFault::DataAbsent:
        break;
      case VersionFault::DataAsString:
        reply["data"] = std::to_string(requiredVersion.load());
        break;
      // Also reached when `Silent` is set after `LeavesUnanswered` has looked: that one request
      // gets a normal answer.
      default:
        reply["data"] = requiredVersion.load();
        break;
    }
    return reply;
  }

  void Accept();

  Options options;
  std::atomic<VersionFault> fault{VersionFault::None};
  std::atomic<int> requiredVersion{1};
  struct {
    std::atomic<std::uint64_t> requests{0}, accepted{0}, refused{0}, announcements{0};
  } stats;
  std::optional<ssl::context> tlsContext;
  std::thread thread;
  bool started = false;
  std::uint16_t port = 0;
  // Last, so that it goes first: sessions still queued in it only touch the members above.
  net::io_context ioc;
  // Built from `ioc`, so it must be declared after it.
  tcp::acceptor acceptor;
};

// One keep-alive connection: reads a request, answers it, reads the next.
template <class Stream>
class GameHttpServer::Impl::Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  explicit Session(Impl& server, ConnectionSlot slot, Args&&... args)
      : server_(server), slot_(std::move(slot)), stream_(std::forward<Args>(args)...) {}

  void Start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ReadRequest();
    } else {
      // The handshake gets a deadline of its own; `ReadRequest` sets a fresh one afterwards. If
      // the handshake fails, the handler lets go of the last reference and the session ends.
      beast::get_lowest_layer(stream_).expires_after(limits().headerTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code error) {
        if (!error) self->ReadRequest();
      });
    }
  }

 private:
  const ConnectionLimits& limits() const { return server_.options.limits; }

  // The request, headers and body, within the request time limit from now.
  void ReadRequest() {
    request_ = {};
    // A parser serves a single message, so each request needs a new one. `buffer_` is kept, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    beast::get_lowest_layer(stream_).expires_after(limits().headerTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->Close();
                       self->request_ = self->parser_->release();
                       if (self->server_.LeavesUnanswered(self->request_)) {
                         beast::get_lowest_layer(self->stream_).expires_after(self->limits().idleTimeout);
                         return self->KeepSilent();
                       }
                       self->Write();
                     });
  }

  // Says nothing until the client leaves or the idle limit ends the connection.
  void KeepSilent() {
    // Reading is how a departed client is noticed; whatever arrives is thrown away. The deadline
    // set by `ReadRequest` is not renewed, so a client that keeps sending cannot stretch the
    // silence.
    stream_.async_read_some(net::buffer(scratch_),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->Close();
                              self->KeepSilent();
                            });
  }

  void Write() {
    // Held in a member because `async_write` uses the response until its handler runs.
    response_ = std::make_shared<http::response<http::string_body>>(server_.Answer(request_));
    beast::get_lowest_layer(stream_).expires_after(limits().idleTimeout);
    http::async_write(stream_, *response_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_->keep_alive()) return self->Close();
      detail::AwaitNextRequest(self->stream_, self->buffer_, self->limits().idleTimeout,
                               [self](beast::error_code error) {
                                 if (error) return self->Close();
                                 self->ReadRequest();
                               });
    });
  }

  // Only shuts the socket down. The socket itself goes with the session, once the last handler
  // holding `self` is gone.
  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  Impl& server_;  // outlives every session: they live in its io_context
  ConnectionSlot slot_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  std::shared_ptr<http::response<http::string_body>> response_;
  char scratch_[512];
};

void GameHttpServer::Impl::Accept() {
  AcceptLoop::Start(acceptor, options.limits.maxConnections, [this](tcp::socket socket, ConnectionSlot slot) {
    if (tlsContext) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(slot), std::move(socket),
                                                                      *tlsContext)
          ->Start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(*this, std::move(slot), std::move(socket))->Start();
    }
  });
}

// `options.requiredVersion` is only the starting value; from here on the atomic is what replies
// use and setters change.
GameHttpServer::GameHttpServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->requiredVersion.store(impl_->options.requiredVersion);
}

GameHttpServer::~GameHttpServer() { Stop(); }

void GameHttpServer::Start() {
  if (impl_->started) return;
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
  // Asks the socket for the port, since with a configured 0 the system has just chosen one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->started = true;
  // Must come before the thread starts: `run` returns at once when the context has no work, and
  // the pending accept is that work.
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

void GameHttpServer::Stop() {
  if (!impl_->started) return;
  impl_->started = false;
  // Posted so that the acceptor is closed on the thread that uses it. The join below then
  // guarantees that no handler is running when `Stop` returns.
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->ioc.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::vector<std::pair<std::string, std::uint16_t>> GameHttpServer::Ports() const {
  return {{impl_->options.portName, Port()}};
}

std::uint16_t GameHttpServer::Port() const { return impl_->port; }

std::string GameHttpServer::BaseUrl() const {
  return std::string(impl_->tlsContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

void GameHttpServer::SetFault(VersionFault fault) { impl_->fault.store(fault); }
void GameHttpServer::SetRequiredVersion(int version) { impl_->requiredVersion.store(version); }

// Each counter is loaded on its own, so while requests are arriving the figures may belong to
// slightly different moments.
GameHttpServer::Stats GameHttpServer::Snapshot() const {
  return {impl_->stats.requests.load(), impl_->stats.accepted.load(), impl_->stats.refused.load(),
          impl_->stats.announcements.load()};
}

}  // namespace Korvel::DevServer
