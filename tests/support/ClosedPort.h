#pragma once

// A loopback TCP port where connecting is refused, for tests of a server that is not there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace Korvel::Testing {

/// Bound and never listened on, so a connection is refused at once. The socket stays open until the
/// process ends: a port given back at once could be taken meanwhile by a server of another test
/// running at the same time.
inline std::uint16_t ClosedLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace Korvel::Testing
