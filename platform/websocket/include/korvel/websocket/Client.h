#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvel/common/Event.h"
#include "korvel/websocket/EventArgs.h"

namespace Korvel::WebSocket {

namespace detail {
class Inbox;
class IoService;
class SessionBase;
struct SendBatch;
}  // namespace detail

/// What a client is told when it is made.
struct ClientOptions {
  /// A PEM file of extra trusted certificate authorities for wss, beside the system's store;
  /// empty for the system's store alone.
  std::string caFile;
  /// Time limit for the opening handshake (TCP, TLS and WebSocket together).
  std::chrono::milliseconds handshakeTimeout{30'000};
  /// Time limit for every close, whoever starts it (`Close()`, the peer's close frame, a protocol
  /// error of the peer, dropping the client): from its start to the end of the peer's TCP stream.
  /// When it passes, the socket is cut and the close event is raised: with the peer's code when
  /// its close frame had arrived, otherwise after an error event with `kCloseAbnormal`.
  std::chrono::milliseconds closeTimeout{3'000};
  /// Bound on the received messages waiting for `DispatchMessageQueue()`, in bytes (each message
  /// counts its payload plus a small fixed cost). Once reached, the client reads nothing more
  /// from the peer until enough of them have been raised; nothing is dropped, the peer is slowed
  /// down.
  std::size_t inboxLimit = 8U << 20U;
  /// Time that one `DispatchMessageQueue()` may spend raising events, by `clock`: once it has
  /// passed, the call returns and leaves the rest, in order, to the next call (each call raises
  /// at least one). A flood of messages so drains over several frames of the owner instead of
  /// holding up one, and the owner's other work keeps its pace meanwhile.
  std::chrono::nanoseconds dispatchBudget{std::chrono::milliseconds(8)};
  /// The clock of `dispatchBudget` (read on the owner's thread). Unset: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  /// Called with a failure that escapes an event handler during `DispatchMessageQueue()`; the
  /// remaining events are still delivered. Unset: the failure is written to standard error.
  std::function<void(std::exception_ptr)> onHandlerFailure;
  /// Called by the I/O (on its thread, or on the holder of an `IoLease`) right after each event
  /// is queued, so that an owner that sleeps
  /// between dispatches (an event-driven frame loop) can wake and call `DispatchMessageQueue()`.
  /// Must be quick, must not throw and must not call into the client. Unset: nothing is called.
  std::function<void()> onEventQueued;
};

/// A WebSocket client for one connection attempt (ws:// or wss://).
///
/// The client does its network work on a background I/O thread, which only ever queues events
/// and updates the ready state; the events are raised on the caller's thread (the engine's main
/// thread) by `DispatchMessageQueue()`, which the owner calls once per frame. Events arrive in
/// order: open, messages, and last the close event; a failed attempt gives an error event and
/// then the close event with `kCloseAbnormal`.
///
/// Make a new client for every attempt; dropping one shuts its connection down in the background
/// (a close handshake when it is open) and raises nothing more.
///
/// Thread safety: every member except `State()` must be called on one thread, the owner's.
/// wss verifies the server's certificate chain against the system's store plus
/// `ClientOptions::caFile`, and the certificate's name against the host of the address.
class Client : public std::enable_shared_from_this<Client> {
 public:
  /// Makes a client for `url` ("ws://host[:port]/path?query" or "wss://…"). No network activity;
  /// the state reads `Closed` until `Connect()`. A malformed address is reported by `Connect()`.
  static std::shared_ptr<Client> Create(std::string url, ClientOptions options = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  [[nodiscard]] const std::string& Url() const noexcept { return url_; }

  /// The ready state; updated by the I/O side as things happen, so it may read `Open` or `Closed`
  /// before the matching event has been raised. Any thread.
  [[nodiscard]] ReadyState State() const noexcept;

  /// Starts the attempt (asynchronous). Only the first call does anything.
  void Connect();

  /// Queues `bytes` as one binary frame. Dropped without error unless the client is open.
  void Send(std::span<const std::uint8_t> bytes);
  void Send(std::vector<std::uint8_t> bytes);

  /// While open: drops the frames not yet sent and starts the close handshake with 1000
  /// "Normal Closure". In any other state it does nothing.
  void Close();

  /// Raises the events queued so far, in arrival order, for as long as
  /// `ClientOptions::dispatchBudget` allows; true when some are left for the next call. After
  /// the close event nothing more is raised and whatever is still queued is dropped. A handler
  /// may drop or replace the client.
  bool DispatchMessageQueue();

  /// Waits until an event is queued or `timeout` passes; true when one is queued. For owners that
  /// have nothing else to do meanwhile (tests, small tools).
  bool WaitForEvents(std::chrono::milliseconds timeout) const;

  /// Bytes of received messages not raised yet by `DispatchMessageQueue()`, as counted against
  /// `ClientOptions::inboxLimit`. Any thread.
  [[nodiscard]] std::size_t QueuedBytes() const;

  /// True once the close event has been raised.
  [[nodiscard]] bool Finished() const noexcept { return finished_; }

  Event<Client&, const OpenEventArgs&> OnOpen;
  Event<Client&, const MessageEventArgs&> OnMessage;
  Event<Client&, const ErrorEventArgs&> OnError;
  Event<Client&, const CloseEventArgs&> OnClose;

 private:
  Client(std::string url, ClientOptions options);

  void ReportHandlerFailure(std::exception_ptr failure) const;

  std::string url_;
  ClientOptions options_;
  std::shared_ptr<detail::IoService> io_;
  std::shared_ptr<detail::Inbox> inbox_;
  std::shared_ptr<detail::SessionBase> session_;
  std::shared_ptr<detail::SendBatch> sendBatch_;
  bool connectStarted_ = false;
  bool dispatching_ = false;
  bool finished_ = false;
};

}  // namespace Korvel::WebSocket
