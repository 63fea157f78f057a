#include "detail/Session.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <optional>

#include "detail/IoService.h"

namespace Korvel::WebSocket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The TCP layer under the WebSocket layer: a plain socket, as thin as the WebSocket layer allows
// (the session keeps its own time limits). After every closing handshake (its own, the peer's, or
// the one it starts on a protocol error) the WebSocket layer tears the connection down by waiting
// for the peer to end the TCP stream, with no time limit. This layer tells its owner when that
// wait starts, so that the session can bound it.
//
// Its executor is the reactor's own type, not a type-erased one: every operation copies it.
using TcpSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

class WatchedTcpStream : public TcpSocket {
 public:
  explicit WatchedTcpStream(IoService& service) : TcpSocket(service.Context()), service_(service) {}

  std::function<void()> onTeardown;

  // On the thread that runs the I/O for the owner, a write that the socket takes at once completes
  // before the owner's next wait, ahead of the reactor: completed through the reactor, it would
  // cost a poll of every socket first. A full socket waits for the reactor as usual.
  template <class ConstBuffers, class WriteHandler>
  void async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
    if (service_.IsLentToThisThread()) {
      beast::error_code error;
      if (!non_blocking()) non_blocking(true, error);
      std::size_t written = 0;
      if (!error) written = write_some(buffers, error);
      if (error != asio::error::would_block) {
        auto pending = std::make_shared<std::decay_t<WriteHandler>>(std::forward<WriteHandler>(handler));
        service_.Later([pending, error, written] { (*pending)(error, written); });
        return;
      }
    }
    TcpSocket::async_write_some(buffers, std::forward<WriteHandler>(handler));
  }

 private:
  IoService& service_;
};

// Found by argument-dependent lookup from the WebSocket layer, in place of the generic teardown.
template <class Handler>
void async_teardown(beast::role_type role, WatchedTcpStream& stream, Handler&& handler) {
  if (stream.onTeardown) stream.onTeardown();
  websocket::async_teardown(role, static_cast<TcpSocket&>(stream), std::forward<Handler>(handler));
}

template <class Handler>
void async_teardown(beast::role_type role, asio::ssl::stream<WatchedTcpStream>& stream, Handler&& handler) {
  if (stream.next_layer().onTeardown) stream.next_layer().onTeardown();
  beast::async_teardown(role, stream, std::forward<Handler>(handler));
}

// No permessage-deflate: this client never offers it, so its code paths are left out.
using PlainStream = websocket::stream<WatchedTcpStream, false>;
using SecureStream = websocket::stream<asio::ssl::stream<WatchedTcpStream>, false>;

template <class Stream>
class Session final : public SessionBase {
 public:
  Session(IoService& service, Address address, SessionSettings settings, std::shared_ptr<Inbox> inbox)
      : service_(service),
        resolver_(service.Context()),
        timer_(service.Context()),
        address_(std::move(address)),
        settings_(std::move(settings)),
        inbox_(std::move(inbox)) {}

  void Start() override {
    if (phase_ != Phase::Idle) return;
    try {
      MakeStream();
    } catch (const boost::system::system_error& error) {
      Fail(error.code(), "TLS set-up failed: " + error.code().message());
      return;
    }
    Enter(Phase::Resolving);
    resolver_.async_resolve(address_.host, address_.port,
                            [self = Self()](const beast::error_code& error, tcp::resolver::results_type results) {
                              self->OnResolved(error, std::move(results));
                            });
  }

  void Write(std::vector<std::uint8_t> bytes) override {
    if (!TakesFrames()) return;
    outbox_.push_back(std::move(bytes));
    if (!writing_) WriteNext();
  }

  void Close() override {
    if (!TakesFrames()) return;
    Enter(Phase::Closing);
    // The frame being written stays alive until its write completes; the rest are dropped.
    if (writing_) {
      outbox_.erase(outbox_.begin() + 1, outbox_.end());
    } else {
      outbox_.clear();
    }
    ws_->async_close(websocket::close_reason(websocket::close_code::normal, "Normal Closure"),
                     [self = Self()](const beast::error_code& error) { self->OnClosed(error); });
  }

  void Abandon() override {
    ownerLeft_ = true;
    if (TakesFrames()) return Close();
    if (phase_ <= Phase::Handshaking) {
      Enter(Phase::Abandoned);
      resolver_.cancel();
      CutConnection();
    }
  }

 private:
  // The life cycle. Phases only move forward, in the order declared, except that a peer's close may
  // be overtaken by our own (PeerClosing to Closing); Closed and Abandoned are final.
  //
  //   Idle         made, not started.
  //   Resolving    looking the host up.
  //   Connecting   TCP connect, then the TLS handshake when secure; the timer bounds both together.
  //   TimedOut     the timer fired while connecting and cut the socket: the pending connect or TLS
  //                handshake reports a time-out.
  //   Handshaking  WebSocket handshake, bounded by the WebSocket layer itself.
  //   Open         frames flow both ways; the inbox shows Open.
  //   PeerClosing  the WebSocket layer answered the peer's close (or a protocol error) and waits for
  //                the end of the TCP stream; the timer bounds the wait. Frames are still taken.
  //   Closing      our close handshake runs, bounded by the same timer as PeerClosing. It reads the
  //                peer's close frame itself: no read is started any more.
  //   Closed       the close event is in the inbox and the socket is cut.
  //   Abandoned    the owner let go before the connection opened: the socket is cut, nothing more
  //                is reported.
  //
  // The timer is armed on entering Connecting, PeerClosing or Closing (from Open) and cancelled on
  // leaving them; a completion that arrives after its phase ended does nothing.
  enum class Phase { Idle, Resolving, Connecting, TimedOut, Handshaking, Open, PeerClosing, Closing, Closed, Abandoned };

  static bool IsClosing(Phase phase) { return phase == Phase::PeerClosing || phase == Phase::Closing; }

  // Whether frames to send and a close are still taken.
  bool TakesFrames() const { return phase_ == Phase::Open || phase_ == Phase::PeerClosing; }

  void Enter(Phase next) {
    const Phase previous = phase_;
    phase_ = next;
    switch (next) {
      case Phase::Connecting:
        // Connecting and the TLS handshake share one time limit; the WebSocket layer keeps its own.
        ArmTimer(settings_.handshakeTimeout);
        break;
      case Phase::Handshaking:
        timer_.cancel();
        break;
      case Phase::Open:
        inbox_->ChangeState(ReadyState::Connecting, ReadyState::Open);
        break;
      case Phase::PeerClosing:
      case Phase::Closing:
        // Every close ends within the close time limit, whoever started it: the connection then
        // counts as closed and the socket is cut, whatever the peer does.
        if (previous == Phase::Open) {
          inbox_->ChangeState(ReadyState::Open, ReadyState::Closing);
          ArmTimer(settings_.closeTimeout);
        }
        break;
      case Phase::Closed:
        timer_.cancel();
        inbox_->SetState(ReadyState::Closed);
        break;
      case Phase::Abandoned:
        timer_.cancel();
        break;
      default:
        break;
    }
  }

  void ArmTimer(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = Self(), armedIn = phase_](const beast::error_code& error) {
      if (error) return;
      if (armedIn == Phase::Connecting && self->phase_ == Phase::Connecting) return self->OnConnectTimedOut();
      if (IsClosing(armedIn) && IsClosing(self->phase_)) self->OnCloseTimedOut();
    });
  }

  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }

  WatchedTcpStream& Tcp() { return beast::get_lowest_layer(*ws_); }

  void MakeStream() {
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      tls_.emplace(asio::ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
      tls_->set_default_verify_paths();
      if (!settings_.caFile.empty()) tls_->load_verify_file(settings_.caFile);
      tls_->set_verify_mode(asio::ssl::verify_peer);
      ws_.emplace(service_, *tls_);
    } else {
      ws_.emplace(service_);
    }
    // Plain pointer: the stream lives inside this session, and Beast tears down only while one of
    // the session's operations (each holding the session) is running.
    Tcp().onTeardown = [this] {
      if (phase_ == Phase::Open) Enter(Phase::PeerClosing);
    };
  }

  void OnConnectTimedOut() {
    Enter(Phase::TimedOut);
    beast::error_code ignored;
    Tcp().close(ignored);
  }

  void OnCloseTimedOut() {
    // Both close frames crossed when the peer's has arrived; only the end of its stream is missing.
    if (ws_->reason().code != websocket::close_code::none) return Finish(PeerClose());
    Fail(asio::error::timed_out, "Close handshake timed out");
  }

  void OnResolved(const beast::error_code& error, tcp::resolver::results_type results) {
    if (phase_ != Phase::Resolving) return;
    if (error) return Fail(error, "Could not resolve " + address_.host + ": " + error.message());
    Enter(Phase::Connecting);
    asio::async_connect(Tcp(), results, [self = Self()](beast::error_code connectError, const tcp::endpoint&) {
      if (self->phase_ == Phase::TimedOut) connectError = beast::error::timeout;
      self->OnConnected(connectError);
    });
  }

  bool IsConnecting() const { return phase_ == Phase::Connecting || phase_ == Phase::TimedOut; }

  void OnConnected(const beast::error_code& error) {
    if (!IsConnecting()) return;
    if (error) return Fail(error, "Could not connect to " + address_.hostHeader + ": " + error.message());
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      auto& tls = ws_->next_layer();
      if (!IsIpLiteral(address_.host)) SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str());
      tls.set_verify_callback(asio::ssl::host_name_verification(address_.host));
      tls.async_handshake(asio::ssl::stream_base::client, [self = Self()](beast::error_code tlsError) {
        if (!self->IsConnecting()) return;
        if (self->phase_ == Phase::TimedOut) tlsError = beast::error::timeout;
        if (tlsError) return self->Fail(tlsError, "TLS handshake failed: " + tlsError.message());
        self->HandshakeWebSocket();
      });
    } else {
      HandshakeWebSocket();
    }
  }

  void HandshakeWebSocket() {
    // From here on the WebSocket layer keeps its own time limits.
    Enter(Phase::Handshaking);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = settings_.handshakeTimeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_->set_option(timeout);
    ws_->binary(true);
    ws_->async_handshake(address_.hostHeader, address_.target,
                         [self = Self()](const beast::error_code& error) { self->OnHandshaken(error); });
  }

  void OnHandshaken(const beast::error_code& error) {
    if (phase_ != Phase::Handshaking) return;
    if (error) return Fail(error, "WebSocket handshake failed: " + error.message());
    // A full inbox stops the reading until the owner has taken its events.
    inbox_->SetReaderResume([weak = std::weak_ptr<Session>(Self()), &service = service_] {
      service.Later([weak] {
        if (auto self = weak.lock()) self->ResumeReading();
      });
    });
    Enter(Phase::Open);
    inbox_->Push(OpenEventArgs{});
    ReadNext();
  }

  void ReadNext() {
    ws_->async_read(buffer_,
                    [self = Self()](const beast::error_code& error, std::size_t size) { self->OnRead(error, size); });
  }

  // The close handshake ran to its end (the pending read was aborted in its favour).
  void OnClosed(const beast::error_code& error) {
    if (phase_ != Phase::Closing) return;
    if (error) {
      if (ownerLeft_) return Finish(CloseEventArgs{});
      return Fail(error, "Close handshake failed: " + error.message());
    }
    Finish(PeerClose());
  }

  CloseEventArgs PeerClose() const {
    const websocket::close_reason& reason = ws_->reason();
    const auto code = static_cast<std::uint16_t>(reason.code);
    return CloseEventArgs{code == websocket::close_code::none ? kCloseNoStatus : code,
                          std::string(reason.reason.c_str(), reason.reason.size()), true};
  }

  void OnRead(const beast::error_code& error, std::size_t size) {
    if (phase_ == Phase::Closed) return;
    // While our close handshake runs, it reads the peer's close frame and reports the end.
    if (phase_ == Phase::Closing && error == asio::error::operation_aborted) return;
    if (error == websocket::error::closed) return Finish(PeerClose());
    if (error) {
      if (ownerLeft_) return Finish(CloseEventArgs{});
      return Fail(error, "Connection lost: " + error.message());
    }
    MessageEventArgs message;
    message.kind = ws_->got_text() ? MessageKind::Text : MessageKind::Binary;
    const auto* begin = static_cast<const std::uint8_t*>(buffer_.data().data());
    message.data.assign(begin, begin + size);
    buffer_.consume(size);
    if (!inbox_->PushMessage(std::move(message))) return;
    // The next read is queued behind what is already due: an owner running the I/O on its own
    // thread answers this message first and polls the socket afterwards, off the round trip.
    service_.Later([self = Self()] { self->ResumeReading(); });
  }

  void ResumeReading() {
    // Our own close handshake reads for itself.
    if (!TakesFrames()) return;
    ReadNext();
  }

  void WriteNext() {
    writing_ = true;
    ws_->async_write(asio::buffer(outbox_.front()), [self = Self()](const beast::error_code& error, std::size_t) {
      self->writing_ = false;
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      // A failed write ends the read too, which reports the loss.
      if (error) {
        self->outbox_.clear();
        return;
      }
      if (!self->outbox_.empty() && self->TakesFrames()) self->WriteNext();
    });
  }

  void Fail(const beast::error_code& error, std::string message) {
    if (phase_ == Phase::Closed || phase_ == Phase::Abandoned) return;
    inbox_->Push(ErrorEventArgs{std::move(message), std::error_code(error)});
    Finish(CloseEventArgs{});
  }

  void Finish(CloseEventArgs close) {
    if (phase_ == Phase::Closed || phase_ == Phase::Abandoned) return;
    Enter(Phase::Closed);
    inbox_->Push(std::move(close));
    CutConnection();
  }

  void CutConnection() {
    if (!ws_) return;
    beast::error_code ignored;
    Tcp().shutdown(tcp::socket::shutdown_both, ignored);
    Tcp().close(ignored);
  }

  IoService& service_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  Address address_;
  SessionSettings settings_;
  std::shared_ptr<Inbox> inbox_;
  std::optional<asio::ssl::context> tls_;
  std::optional<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  Phase phase_ = Phase::Idle;
  // The owner let go: a close that fails ends without an error event.
  bool ownerLeft_ = false;
  bool writing_ = false;  // the front of the outbox is being written
};

}  // namespace

std::shared_ptr<SessionBase> SessionBase::Make(IoService& service, Address address, SessionSettings settings,
                                               std::shared_ptr<Inbox> inbox) {
  if (address.secure) {
    return std::make_shared<Session<SecureStream>>(service, std::move(address), std::move(settings), std::move(inbox));
  }
  return std::make_shared<Session<PlainStream>>(service, std::move(address), std::move(settings), std::move(inbox));
}

}  // namespace Korvel::WebSocket::detail
