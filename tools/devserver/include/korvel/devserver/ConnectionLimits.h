#pragma once

#include <chrono>

namespace Korvel::DevServer {

/// What one peer may cost a port of the devserver: how long it may take over a request, how long
/// an open connection may stay silent, and how many connections the port keeps open at once.
/// Every service applies them to each of its ports; a connection that passes a limit is closed.
struct ConnectionLimits {
  /// From the moment the server waits for a request (a new connection, or the first byte of the
  /// next request on a kept one) until the request's headers and body are in; for the game
  /// server, the TLS and WebSocket handshakes. Bytes trickling in do not extend it.
  std::chrono::milliseconds headerTimeout{10'000};
  /// How long a kept-alive connection may wait for its next request; for a WebSocket, how long it
  /// may stay silent (it is pinged half way).
  std::chrono::milliseconds idleTimeout{30'000};
  /// Open connections per port; one more is closed as soon as it is accepted.
  int maxConnections = 512;
};

}  // namespace Korvel::DevServer
