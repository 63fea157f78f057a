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
        handshakeTimer_(service.Context()),
        closeTimer_(service.Context()),
        address_(std::move(address)),
        settings_(std::move(settings)),
        inbox_(std::move(inbox)) {}

  void Start() override {
    if (abandoned_) return;
    try {
      MakeStream();
    } catch (const boost::system::system_error& error) {
      Fail(error.code(), "TLS set-up failed: " + error.code().message());
      return;
    }
    resolver_.async_resolve(address_.host, address_.port,
                            [self = Self()](const beast::error_code& error, tcp::resolver::results_type results) {
                              self->OnResolved(error, std::move(results));
                            });
  }

  void Write(std::vector<std::uint8_t> bytes) override {
    if (!open_ || closing_ || finished_) return;
    outbox_.push_back(std::move(bytes));
    if (!writing_) WriteNext();
  }

  void Close() override {
    if (!open_ || closing_ || finished_) return;
    closing_ = true;
    BoundTheClose();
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
    abandoned_ = true;
    if (open_ && !closing_ && !finished_) {
      Close();
      return;
    }
    if (!open_) {
      resolver_.cancel();
      CutConnection();
    }
  }

 private:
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
    Tcp().onTeardown = [this] { BoundTheClose(); };
  }

  // Every close ends within the close time limit, whoever started it: the connection then counts
  // as closed and the socket is cut, whatever the peer does.
  void BoundTheClose() {
    if (closeBounded_ || finished_) return;
    closeBounded_ = true;
    inbox_->ChangeState(ReadyState::Open, ReadyState::Closing);
    closeTimer_.expires_after(settings_.closeTimeout);
    closeTimer_.async_wait([self = Self()](const beast::error_code& error) {
      if (error || self->finished_) return;
      self->OnCloseTimedOut();
    });
  }

  void OnCloseTimedOut() {
    // Both close frames crossed when the peer's has arrived; only the end of its stream is missing.
    if (ws_->reason().code != websocket::close_code::none) return Finish(PeerClose());
    Fail(asio::error::timed_out, "Close handshake timed out");
  }

  void OnResolved(const beast::error_code& error, tcp::resolver::results_type results) {
    if (abandoned_ || finished_) return;
    if (error) return Fail(error, "Could not resolve " + address_.host + ": " + error.message());
    // Connecting and the TLS handshake share one time limit; the WebSocket layer keeps its own.
    handshakeTimer_.expires_after(settings_.handshakeTimeout);
    handshakeTimer_.async_wait([self = Self()](const beast::error_code& error) {
      // A run of the timer already due when the TLS handshake finished comes too late.
      if (error || self->finished_ || self->transportReady_) return;
      self->handshakeTimedOut_ = true;
      beast::error_code ignored;
      self->Tcp().close(ignored);
    });
    asio::async_connect(Tcp(), results, [self = Self()](beast::error_code connectError, const tcp::endpoint&) {
      if (self->handshakeTimedOut_) connectError = beast::error::timeout;
      self->OnConnected(connectError);
    });
  }

  void OnConnected(const beast::error_code& error) {
    if (abandoned_ || finished_) return;
    if (error) return Fail(error, "Could not connect to " + address_.hostHeader + ": " + error.message());
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      auto& tls = ws_->next_layer();
      if (!IsIpLiteral(address_.host)) SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str());
      tls.set_verify_callback(asio::ssl::host_name_verification(address_.host));
      tls.async_handshake(asio::ssl::stream_base::client, [self = Self()](beast::error_code tlsError) {
        if (self->abandoned_ || self->finished_) return;
        if (self->handshakeTimedOut_) tlsError = beast::error::timeout;
        if (tlsError) return self->Fail(tlsError, "TLS handshake failed: " + tlsError.message());
        self->HandshakeWebSocket();
      });
    } else {
      HandshakeWebSocket();
    }
  }

  void HandshakeWebSocket() {
    // From here on the WebSocket layer keeps its own time limits.
    transportReady_ = true;
    handshakeTimer_.cancel();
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
    if (abandoned_ || finished_) return;
    if (error) return Fail(error, "WebSocket handshake failed: " + error.message());
    open_ = true;
    // A full inbox stops the reading until the owner has taken its events.
    inbox_->SetReaderResume([weak = std::weak_ptr<Session>(Self()), &service = service_] {
      service.Later([weak] {
        if (auto self = weak.lock()) self->ResumeReading();
      });
    });
    inbox_->ChangeState(ReadyState::Connecting, ReadyState::Open);
    inbox_->Push(OpenEventArgs{});
    ReadNext();
  }

  void ReadNext() {
    ws_->async_read(buffer_,
                    [self = Self()](const beast::error_code& error, std::size_t size) { self->OnRead(error, size); });
  }

  // The close handshake ran to its end (the pending read was aborted in its favour).
  void OnClosed(const beast::error_code& error) {
    if (finished_) return;
    if (error) {
      if (abandoned_) return Finish(CloseEventArgs{});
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
    if (finished_) return;
    // While our close handshake runs, it reads the peer's close frame and reports the end.
    if (closing_ && error == asio::error::operation_aborted) return;
    if (error == websocket::error::closed) return Finish(PeerClose());
    if (error) {
      if (abandoned_) return Finish(CloseEventArgs{});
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
    if (finished_ || closing_) return;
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
      if (!self->outbox_.empty() && !self->closing_ && !self->finished_) self->WriteNext();
    });
  }

  void Fail(const beast::error_code& error, std::string message) {
    if (finished_) return;
    inbox_->Push(ErrorEventArgs{std::move(message), std::error_code(error)});
    Finish(CloseEventArgs{});
  }

  void Finish(CloseEventArgs close) {
    if (finished_) return;
    finished_ = true;
    closeTimer_.cancel();
    inbox_->SetState(ReadyState::Closed);
    inbox_->Push(std::move(close));
    CutConnection();
  }

  void CutConnection() {
    handshakeTimer_.cancel();
    if (!ws_) return;
    beast::error_code ignored;
    Tcp().shutdown(tcp::socket::shutdown_both, ignored);
    Tcp().close(ignored);
  }

  IoService& service_;
  tcp::resolver resolver_;
  asio::steady_timer handshakeTimer_;
  asio::steady_timer closeTimer_;
  Address address_;
  SessionSettings settings_;
  std::shared_ptr<Inbox> inbox_;
  std::optional<asio::ssl::context> tls_;
  std::optional<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  bool open_ = false;
  bool closing_ = false;
  bool writing_ = false;
  bool finished_ = false;
  bool abandoned_ = false;
  bool closeBounded_ = false;
  bool handshakeTimedOut_ = false;
  bool transportReady_ = false;  // connected, and TLS done when secure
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
