/*
 * Runs a WebSocket game server on a loopback port, answering protobuf envelopes and misbehaving on
 * request so that clients can be tested. `Impl` accepts sockets and makes a `Connection` for each,
 * which reads the HTTP upgrade, checks the token, registers itself and then passes every frame to
 * `Impl::Handle`. One I/O thread owns the connections and their queues; calls from other threads
 * reach them by `asio::post`. Switches shared between threads are atomics, and the figures sit
 * behind `statsMutex_`, whose changes wake `WaitUntil`.
 */
#include "korvel/devserver/GameServer.h"

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "AcceptLoop.h"
#include "QueryText.h"
#include "korvel.pb.h"
#include "korvel/common/Mutex.h"

namespace Korvel::DevServer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
namespace pb = korvel::Sdk;

namespace {

using detail::AcceptLoop;
using detail::ConnectionSlot;
using detail::PercentDecode;

// The token of "/websocket?token=…"; none when the path differs or the token is missing or empty.
std::optional<std::string> TokenOf(std::string_view target) {
  // For "/websocket?a=1&token=x%20y" the path ends at index 10, the pair "a=1" is passed over, and
  // "x%20y" is decoded to "x y".
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != "/websocket" || question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.substr(0, 6) == "token=") {
      std::string token = PercentDecode(pair.substr(6));
      // The first "token=" pair decides: when it is empty, a later one is not looked at.
      if (token.empty()) return std::nullopt;
      return token;
    }
    // Needed to end the loop: `npos + 1` wraps to 0, so the same last pair would be examined
    // forever.
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> Encode(const pb::ExternalMessage& message) {
  std::vector<std::uint8_t> bytes(message.ByteSizeLong());
  message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace

// What `Impl` needs from a connection, so that one map can hold plain and TLS ones, which are
// different template types. The members are called on the I/O thread, or after it has ended.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void Send(std::vector<std::uint8_t> bytes, bool text) = 0;
  virtual void CloseWith(std::uint16_t code, std::string reason) = 0;
  virtual void Cut() = 0;
};

class GameServer::Impl {
 public:
  // On return the port is bound and connections are being taken. A port that cannot be bound
  // throws here, before the thread exists, so there is nothing to join.
  explicit Impl(GameServerOptions options)
      : options_(std::move(options)),
        clock_(options_.clock != nullptr ? options_.clock : &Clock::System()),
        acceptor_(context_) {
    if (options_.tls) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(options_.tls->certificateChainPem));
      tls_->use_private_key(asio::buffer(options_.tls->privateKeyPem), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, because `run` would return at once on a context without
    // work.
    Accept();
    thread_ = std::thread([this] { context_.run(); });
  }

  // The order is essential: stop the loop, join the thread, and only then touch the acceptor and
  // the connections, which have no lock of their own.
  ~Impl() {
    context_.stop();
    thread_.join();
    // The I/O thread has ended: what it owned may now be touched here.
    beast::error_code ignored;
    acceptor_.close(ignored);
    // No handler will run any more, so a closing handshake could not complete; the sockets are
    // simply cut.
    for (auto& [id, connection] : connections_) connection->Cut();
    connections_.clear();
  }

  // ---- called from any thread
  std::uint16_t Port() const noexcept { return port_; }
  bool Secure() const noexcept { return tls_.has_value(); }
  // The shift is added at each call, so a new one shows from the next heartbeat answer on.
  std::int64_t ServerTimeMillis() const { return clock_->UnixMillis() + shiftMillis_.load(); }
  void SetAnswerHeartbeats(bool answer) { answerHeartbeats_ = answer; }
  void SetRefuseConnections(bool refuse) { refuse_ = refuse; }
  void SetClockShift(std::chrono::milliseconds shift) { shiftMillis_ = shift.count(); }

  // Holding delays the answer to upgrade requests that have been read in full; open connections go
  // on as before. Letting go resumes the held ones in order of arrival.
  void SetHoldHandshakes(bool hold) {
    asio::post(context_, [this, hold] {
      holding_ = hold;
      if (hold) return;
      // The list is emptied and `holding_` is already false before the first callback runs, so
      // none of them can be held again or run twice.
      std::vector<std::function<void()>> resume = std::exchange(held_, {});
      UpdateStats([](Stats& stats) { stats.held = 0; });
      for (auto& next : resume) next();
    });
  }

  // Runs `next` now, or keeps it until handshakes are no longer held. I/O thread.
  void WhenNotHolding(std::function<void()> next) {
    if (!holding_) return next();
    held_.push_back(std::move(next));
    UpdateStats([](Stats& stats) { ++stats.held; });
  }

  // Returns before anything is sent: the work is posted, because only the I/O thread may walk
  // `connections_`. Each connection gets its own copy of the bytes, as `Send` takes them over.
  void ToAll(std::vector<std::uint8_t> bytes, bool text) {
    asio::post(context_, [this, bytes = std::move(bytes), text] {
      for (auto& [id, connection] : connections_) connection->Send(bytes, text);
    });
  }

  void CloseAll(std::uint16_t code, std::string reason) {
    asio::post(context_, [this, code, reason = std::move(reason)] {
      for (auto& [id, connection] : connections_) connection->CloseWith(code, reason);
    });
  }

  Stats Snapshot() const {
    MutexLock lock(statsMutex_);
    return stats_;
  }

  bool WaitUntil(const std::function<bool(const Stats&)>& condition, std::chrono::milliseconds timeout) const {
    MutexLock lock(statsMutex_);
    // `condition` runs with `statsMutex_` held, so it should judge by the `Stats` it is given and
    // not call back into the server. It is checked again after every `UpdateStats`.
    return lock.WaitFor(statsChanged_, timeout, [&]() KORVEL_REQUIRES(statsMutex_) { return condition(stats_); });
  }

  // Every change to `stats_` goes through here, so no waiter misses one. The lock is released
  // before the notification, so a woken thread need not wait for it.
  template <class Change>
  void UpdateStats(Change change) {
    {
      MutexLock lock(statsMutex_);
      change(stats_);
    }
    statsChanged_.notify_all();
  }

  // ---- I/O thread only
  asio::io_context& Context() { return context_; }
  const ConnectionLimits& Limits() const { return options_.limits; }
  bool Refusing() const { return refuse_; }

  // The map's reference keeps the connection alive until `Unregister`. Ids start at 1, which
  // leaves 0 to mean a connection that was never registered.
  std::uint64_t Register(std::shared_ptr<ConnectionBase> connection, std::string token) {
    const std::uint64_t id = nextId_++;
    connections_.emplace(id, std::move(connection));
    UpdateStats([&](Stats& stats) {
      ++stats.accepted;
      ++stats.open;
      stats.tokens.push_back(std::move(token));
    });
    return id;
  }

  void CountPeerClose(std::uint16_t code, std::string reason) {
    UpdateStats([&](Stats& stats) {
      ++stats.peerCloses;
      stats.lastPeerCloseCode = code;
      stats.lastPeerCloseReason = std::move(reason);
    });
  }

  void Unregister(std::uint64_t id) {
    // `open` drops only if the id was still in the map, so a repeated call cannot count one
    // connection twice.
    if (connections_.erase(id) != 0) UpdateStats([](Stats& stats) { --stats.open; });
  }

  // Answers one received frame on `from`.
  void Handle(ConnectionBase& from, const std::vector<std::uint8_t>& frame) {
    pb::ExternalMessage request;
    // A frame that cannot be parsed is counted and left unanswered, but the connection stays open:
    // `ReadNext` goes on to the next frame.
    if (!request.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) {
      UpdateStats([](Stats& stats) { ++stats.undecodable; });
      return;
    }
    // Command code 0 marks a heartbeat. It is counted even when answers are switched off, so a
    // test can see that the client is still sending them.
    if (request.cmd_code() == 0) {
      UpdateStats([](Stats& stats) { ++stats.heartbeats; });
      if (!answerHeartbeats_) return;
      pb::ExternalMessage reply;
      reply.set_response_status(0);
      pb::LongValue now;
      now.set_value(ServerTimeMillis());
      reply.set_data(now.SerializeAsString());
      from.Send(Encode(reply), false);
      return;
    }
    UpdateStats([](Stats& stats) { ++stats.requests; });
    pb::ExternalMessage reply;
    // The reply repeats the request's route and, if there is one, its message id, by which a
    // client can match the two. Status 0 stands unless a route below changes it.
    reply.set_cmd_code(1);
    reply.set_cmd_merge(request.cmd_merge());
    if (request.has_msg_id()) reply.set_msg_id(request.msg_id());
    reply.set_response_status(0);
    switch (request.cmd_merge()) {
      case GameRoutes::Echo:
        if (request.has_data()) reply.set_data(request.data());
        break;
      case GameRoutes::Error: {
        pb::IntValue status;
        status.ParseFromString(request.data());
        // Status 0 is what successful replies carry, so a requested 0 is replaced by the default
        // error status; a requested 7 is sent as 7.
        reply.set_response_status(status.value() != 0 ? status.value() : GameRoutes::kDefaultErrorStatus);
        reply.set_valid_msg(std::string(GameRoutes::kErrorText));
        break;
      }
      case GameRoutes::Broadcast: {
        pb::ExternalMessage push;
        push.set_cmd_code(1);
        push.set_cmd_merge(GameRoutes::BroadcastPush);
        push.set_data(request.data());
        // The reply is queued before the push, so the asking client sees its answer first and then
        // its own copy of the broadcast. The return skips the common `Send` at the end, which
        // would answer twice.
        from.Send(Encode(reply), false);
        const std::vector<std::uint8_t> bytes = Encode(push);
        for (auto& [id, connection] : connections_) connection->Send(bytes, false);
        return;
      }
      // Only the asking connection gets the kick status, whereas `GameServer::Kick` sends it to
      // all of them.
      case GameRoutes::Kick:
        reply.set_response_status(GameRoutes::kKickStatus);
        break;
      case GameRoutes::StopHeartbeats: {
        pb::BoolValue stop;
        stop.ParseFromString(request.data());
        // The switch is shared by the whole server, so heartbeats on the other connections go
        // unanswered too. This request itself still gets its reply.
        answerHeartbeats_ = !stop.value();
        break;
      }
      case GameRoutes::SendGarbage:
        // The garbage goes out first and the regular reply follows it, so a client that gets past
        // the bad frame still receives its answer.
        from.Send(Garbage(), false);
        break;
      case GameRoutes::CloseWithCode: {
        pb::IntValue code;
        code.ParseFromString(request.data());
        // No reply is sent: the close frame is the answer, and `Send` drops whatever comes after
        // it.
        from.CloseWith(static_cast<std::uint16_t>(code.value()), {});
        return;
      }
      case GameRoutes::RefuseConnections: {
        pb::BoolValue refuse;
        refuse.ParseFromString(request.data());
        // Applies to upgrades checked from now on; connections already open, this one included,
        // are kept.
        refuse_ = refuse.value();
        break;
      }
      case GameRoutes::ShiftClock: {
        pb::LongValue shift;
        shift.ParseFromString(request.data());
        // Replaces the earlier shift instead of adding to it: 5000 and then 2000 leaves the clock
        // 2000 ms ahead.
        shiftMillis_ = shift.value();
        break;
      }
      default:
        reply.set_response_status(GameRoutes::kDefaultErrorStatus);
        reply.set_valid_msg("no such route");
        break;
    }
    from.Send(Encode(reply), false);
  }

  void CountRefused() {
    UpdateStats([](Stats& stats) { ++stats.refused; });
  }

  // A truncated length-delimited field: never a well-formed envelope.
  static std::vector<std::uint8_t> Garbage() { return {0x32, 0x05, 0x08}; }

 private:
  void Accept();

  GameServerOptions options_;
  const Clock* clock_;
  asio::io_context context_{1};
  std::optional<asio::ssl::context> tls_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::map<std::uint64_t, std::shared_ptr<ConnectionBase>> connections_;
  std::uint64_t nextId_ = 1;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
  std::atomic<bool> answerHeartbeats_{true};
  std::atomic<bool> refuse_{false};
  std::atomic<std::int64_t> shiftMillis_{0};
  mutable Mutex statsMutex_;
  mutable std::condition_variable statsChanged_;
  Stats stats_ KORVEL_GUARDED_BY(statsMutex_);
};

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

// One client, from socket to close. Each pending operation holds a `shared_ptr` to the object, so
// it lives as long as something is outstanding or the map refers to it. An error before
// registration just returns, which drops the last reference.
template <class Ws>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Ws>> {
 public:
  template <class... StreamArgs>
  Connection(GameServer::Impl& server, ConnectionSlot slot, StreamArgs&&... streamArgs)
      : server_(server), slot_(std::move(slot)), ws_(std::forward<StreamArgs>(streamArgs)...) {}

  void Start() {
    // This one deadline covers both the TLS handshake and the reading of the upgrade request, as
    // `ReadUpgrade` does not renew it.
    beast::get_lowest_layer(ws_).expires_after(server_.Limits().headerTimeout);
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](const beast::error_code& error) {
                                         if (error) return;
                                         self->ReadUpgrade();
                                       });
    } else {
      ReadUpgrade();
    }
  }

  void Send(std::vector<std::uint8_t> bytes, bool text) override {
    if (closing_) return;
    outbox_.push_back({std::move(bytes), text});
    // A WebSocket stream allows one write at a time. While one is running the frame only joins the
    // queue, and the write's handler picks it up.
    if (!writing_) WriteNext();
  }

  void CloseWith(std::uint16_t code, std::string reason) override {
    if (closing_) return;
    // Set before the close starts, so queued frames are no longer sent and the end of the
    // connection is not counted as the peer's doing. The read loop sees the close complete and
    // unregisters.
    closing_ = true;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), [self = this->shared_from_this()](const beast::error_code&) {});
  }

  // Ends the connection without a WebSocket close frame, so the client sees it break off.
  void Cut() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void ReadUpgrade() {
    http::async_read(ws_.next_layer(), buffer_, request_, [self = this->shared_from_this()](const beast::error_code& error, std::size_t) {
                       if (error) return;
                       // The held callback owns `self`, which keeps the connection alive while
                       // handshakes are held and no operation is pending.
                       self->server_.WhenNotHolding([self] { self->OnUpgrade(); });
                     });
  }

  void OnUpgrade() {
    std::optional<std::string> token = TokenOf(std::string_view(request_.target().data(), request_.target().size()));
    http::status refusal = http::status::ok;
    // The first reason that applies wins: 400 for a request that is no upgrade, then 503 while
    // refusing, then 401 for lack of a token. A refusing server therefore answers 503 even when
    // the token is missing.
    if (!websocket::is_upgrade(request_)) {
      refusal = http::status::bad_request;
    } else if (server_.Refusing()) {
      refusal = http::status::service_unavailable;
    } else if (!token) {
      refusal = http::status::unauthorized;
    }
    if (refusal != http::status::ok) {
      server_.CountRefused();
      auto response = std::make_shared<http::response<http::string_body>>(refusal, request_.version());
      response->set(http::field::content_type, "text/plain");
      response->body() = token ? "refused\n" : "a token is required\n";
      response->keep_alive(false);
      response->prepare_payload();
      http::async_write(ws_.next_layer(), *response,
                        [self = this->shared_from_this(), response](const beast::error_code&, std::size_t) {
                          self->Cut();
                        });
      return;
    }
    // The WebSocket stream has its own timeouts, set below. The deadline left on the TCP layer
    // would otherwise cut off a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = server_.Limits().headerTimeout;
    timeouts.idle_timeout = server_.Limits().idleTimeout;
    // Pings a quiet client, so one that still answers is not ended by the idle limit.
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.binary(true);
    ws_.async_accept(request_, [self = this->shared_from_this(), token = std::move(*token)](
                                   const beast::error_code& error) mutable {
      if (error) return;
      // Registered only once the handshake has succeeded, so broadcasts reach no connection that
      // cannot take frames yet.
      self->id_ = self->server_.Register(self, std::move(token));
      self->ReadNext();
    });
  }

  void ReadNext() {
    ws_.async_read(frame_, [self = this->shared_from_this()](const beast::error_code& error, std::size_t size) {
      if (error) {
        // A closed stream counts as a peer close only if this side did not begin it; a connection
        // that merely breaks is not counted here.
        if (error == websocket::error::closed && !self->closing_) {
          const auto& reason = self->ws_.reason();
          self->server_.CountPeerClose(static_cast<std::uint16_t>(reason.code),
                                       std::string(reason.reason.c_str(), reason.reason.size()));
        }
        // Stops any later `Send` from starting a write on the dead stream.
        self->closing_ = true;
        self->server_.Unregister(self->id_);
        return;
      }
      const auto* begin = static_cast<const std::uint8_t*>(self->frame_.data().data());
      // Copied out so that the buffer can be emptied before the next read, which would otherwise
      // append to this frame.
      std::vector<std::uint8_t> bytes(begin, begin + size);
      self->frame_.consume(size);
      self->server_.Handle(*self, bytes);
      self->ReadNext();
    });
  }

  void WriteNext() {
    writing_ = true;
    ws_.text(outbox_.front().text);
    // The buffer points into the front element, which must stay in place until the handler runs.
    // `Send` may append meanwhile, since `push_back` on a deque does not move existing elements.
    ws_.async_write(asio::buffer(outbox_.front().bytes),
                    [self = this->shared_from_this()](const beast::error_code& error, std::size_t) {
                      self->writing_ = false;
                      self->outbox_.pop_front();
                      if (error) {
                        self->outbox_.clear();
                        // Only the queue is given up here; unregistering is left to the read loop,
                        // so it happens in one place.
                        return;
                      }
                      if (!self->outbox_.empty() && !self->closing_) self->WriteNext();
                    });
  }

  struct Frame {
    std::vector<std::uint8_t> bytes;
    bool text;
  };

  GameServer::Impl& server_;
  ConnectionSlot slot_;
  Ws ws_;
  // Used for the HTTP upgrade only; WebSocket frames are gathered in `frame_`.
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  beast::flat_buffer frame_;
  std::deque<Frame> outbox_;
  std::uint64_t id_ = 0;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace

// Stands below `Connection` because creating one needs the complete template. The TLS variant gets
// the context as an extra argument, passed through to its stream.
void GameServer::Impl::Accept() {
  AcceptLoop::Start(acceptor_, options_.limits.maxConnections, [this](tcp::socket socket, ConnectionSlot slot) {
    if (tls_) {
      std::make_shared<Connection<SecureWs>>(*this, std::move(slot), std::move(socket), *tls_)->Start();
    } else {
      std::make_shared<Connection<PlainWs>>(*this, std::move(slot), std::move(socket))->Start();
    }
  });
}

GameServer::GameServer(GameServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
GameServer::~GameServer() = default;

std::uint16_t GameServer::Port() const noexcept { return impl_->Port(); }
bool GameServer::Secure() const noexcept { return impl_->Secure(); }

// The token is inserted as given, so reserved characters must already be percent-encoded:
// `TokenOf` would read "a&b" as "a".
std::string GameServer::Url(std::string_view token) const {
  return std::string(Secure() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(Port()) +
         "/websocket?token=" + std::string(token);
}

std::int64_t GameServer::ServerTimeMillis() const { return impl_->ServerTimeMillis(); }
void GameServer::SetAnswerHeartbeats(bool answer) { impl_->SetAnswerHeartbeats(answer); }
void GameServer::SetRefuseConnections(bool refuse) { impl_->SetRefuseConnections(refuse); }
void GameServer::SetClockShift(std::chrono::milliseconds shift) { impl_->SetClockShift(shift); }
void GameServer::SetHoldHandshakes(bool hold) { impl_->SetHoldHandshakes(hold); }
void GameServer::SendGarbage() { impl_->ToAll(Impl::Garbage(), false); }
void GameServer::SendRaw(std::vector<std::uint8_t> bytes, bool text) { impl_->ToAll(std::move(bytes), text); }

void GameServer::Broadcast(std::int32_t cmdMerge, std::vector<std::uint8_t> data) {
  pb::ExternalMessage push;
  push.set_cmd_code(1);
  push.set_cmd_merge(cmdMerge);
  push.set_data(std::string(data.begin(), data.end()));
  impl_->ToAll(Encode(push), false);
}

// Carries no route and no message id, so it matches no request; the status alone tells the client.
void GameServer::Kick() {
  pb::ExternalMessage push;
  push.set_cmd_code(1);
  push.set_response_status(GameRoutes::kKickStatus);
  impl_->ToAll(Encode(push), false);
}

void GameServer::CloseAll(std::uint16_t code, std::string reason) { impl_->CloseAll(code, std::move(reason)); }
GameServer::Stats GameServer::Snapshot() const { return impl_->Snapshot(); }
bool GameServer::WaitUntil(const std::function<bool(const Stats&)>& condition, std::chrono::milliseconds timeout) const {
  return impl_->WaitUntil(condition, timeout);
}

}  // namespace Korvel::DevServer
