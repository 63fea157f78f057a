#pragma once

#include <string>
#include <string_view>

namespace Korvel::WebSocket::detail {

/// The parts of a ws:// or wss:// address that the connection needs.
struct Address {
  bool secure = false;
  std::string host;        ///< without brackets for an IPv6 literal
  std::string port;        ///< decimal; 80 or 443 when the address names none
  std::string target;      ///< path and query, at least "/"
  std::string hostHeader;  ///< the Host header: host, and ":port" when the address named one
};

/// Splits `url`; throws std::invalid_argument naming what is wrong.
Address ParseAddress(std::string_view url);

/// True when `host` is an IPv4 or IPv6 literal rather than a name.
bool IsIpLiteral(const std::string& host);

}  // namespace Korvel::WebSocket::detail
