/*
 * Splits a WebSocket URL into the pieces needed to connect and to write the handshake request.
 * Parsing runs left to right: scheme, authority, port, then target, and the Host header is put
 * together last from the checked host and port. The first fault found throws
 * std::invalid_argument, so a returned Address has passed every check.
 */
#include "Address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace Korvel::WebSocket::detail {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ValidHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

Address ParseAddress(std::string_view url) {
  Address address;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) throw std::invalid_argument("The address has no scheme: expected ws:// or wss://");
  const std::string scheme = Lower(url.substr(0, schemeEnd));
  if (scheme == "ws") {
    address.secure = false;
  } else if (scheme == "wss") {
    address.secure = true;
  } else {
    throw std::invalid_argument("The scheme \"" + scheme + "\" is not ws or wss");
  }

  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) throw std::invalid_argument("The address must not hold user information");

  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("Unclosed IPv6 literal in the address");
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw std::invalid_argument("Unexpected text after the IPv6 literal");
      portText = after.substr(1);
      hasPort = true;
    }
    in6_addr probe{};
    if (inet_pton(AF_INET6, address.host.c_str(), &probe) != 1) throw std::invalid_argument("Bad IPv6 literal in the address");
  } else {
    // An IPv6 literal without brackets fails below: "::1" splits at its last colon, and the host
    // ":" that remains holds a character `ValidHostChar` refuses.
    const std::size_t colon = authority.rfind(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      hasPort = true;
    }
    if (!std::all_of(address.host.begin(), address.host.end(), ValidHostChar)) {
      throw std::invalid_argument("The host of the address holds characters a host name cannot have");
    }
  }
  if (address.host.empty()) throw std::invalid_argument("The address has no host");

  if (hasPort) {
    int port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end check refuses trailing text such as "80x", and the error check refuses numbers too
    // large for an int. A colon with nothing after it is refused too, not read as the default
    // port.
    if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size() || port < 1 || port > 65535) {
      throw std::invalid_argument("The port of the address is not a number from 1 to 65535");
    }
    address.port = std::to_string(port);
  } else {
    address.port = address.secure ? "443" : "80";
  }

  // A fragment has meaning only to the client and is not sent to the server.
  const std::size_t fragment = tail.find('#');
  if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
  if (tail.empty()) {
    address.target = "/";
  } else if (tail.front() == '?') {
    address.target = "/" + std::string(tail);
  } else {
    address.target = std::string(tail);
  }
  // A blank or line break would end the target early in the request line. Bytes from 0x80 up pass
  // unchanged.
  for (char c : address.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) throw std::invalid_argument("The path of the address holds a blank or control character");
  }

  // `ValidHostChar` refuses colons, so at this point only an IPv6 literal can hold one.
  const bool v6 = address.host.find(':') != std::string::npos;
  address.hostHeader = v6 ? "[" + address.host + "]" : address.host;
  if (hasPort) address.hostHeader += ":" + address.port;
  return address;
}

bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace Korvel::WebSocket::detail
