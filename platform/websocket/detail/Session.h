#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Address.h"
#include "detail/Inbox.h"

namespace Korvel::WebSocket::detail {

class IoService;

/// What a session needs to know besides its address.
struct SessionSettings {
  std::string caFile;
  std::chrono::milliseconds handshakeTimeout;
  std::chrono::milliseconds closeTimeout;
};

/// One connection's I/O. Every member runs on the thread running the I/O (the I/O thread, or the
/// holder of an `IoLease`); the owner reaches it by posting, or directly when it holds the lease.
class SessionBase : public std::enable_shared_from_this<SessionBase> {
 public:
  virtual ~SessionBase() = default;

  /// Resolve, connect, TLS when secure, WebSocket handshake; then read until the end.
  virtual void Start() = 0;
  /// One binary frame, sent in order while open; dropped otherwise.
  virtual void Write(std::vector<std::uint8_t> bytes) = 0;
  /// Close handshake with 1000 "Normal Closure" while open; frames not yet sent are dropped.
  virtual void Close() = 0;
  /// The owner let go: close handshake when open, otherwise cut everything short.
  virtual void Abandon() = 0;

  static std::shared_ptr<SessionBase> Make(IoService& service, Address address, SessionSettings settings,
                                           std::shared_ptr<Inbox> inbox);
};

}  // namespace Korvel::WebSocket::detail
