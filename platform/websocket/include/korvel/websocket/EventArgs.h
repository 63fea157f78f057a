#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Korvel::WebSocket {

/// Where a client is in its one connection: `Closed` before `Connect()` and after the close event.
enum class ReadyState : std::uint8_t { Connecting, Open, Closing, Closed };

/// The state's name: "Connecting", "Open", "Closing" or "Closed".
[[nodiscard]] std::string_view ToString(ReadyState state) noexcept;

/// The kind of a received message, as the peer framed it.
enum class MessageKind : std::uint8_t { Text, Binary };

/// Close codes the client itself reports.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseNoStatus = 1005;  ///< the peer's close frame carried no code
inline constexpr std::uint16_t kCloseAbnormal = 1006;  ///< failed attempt or connection lost without a close frame

/// The connection is open.
struct OpenEventArgs {};

/// One whole, reassembled message.
struct MessageEventArgs {
  MessageKind kind = MessageKind::Binary;
  /// The payload; for a text message its UTF-8 bytes.
  std::vector<std::uint8_t> data;

  [[nodiscard]] bool IsText() const noexcept { return kind == MessageKind::Text; }
  [[nodiscard]] bool IsBinary() const noexcept { return kind == MessageKind::Binary; }
};

/// A failure of the connection: of the attempt (bad address, refused, failed handshake or TLS
/// verification) or of an open connection (lost without a close frame).
struct ErrorEventArgs {
  std::string message;
  std::error_code error;
};

/// The client's last event.
struct CloseEventArgs {
  /// The peer's close code, `kCloseNoStatus` when its close frame had none, `kCloseAbnormal` when
  /// the attempt failed or the connection ended without a close handshake.
  std::uint16_t code = kCloseAbnormal;
  std::string reason;
  /// True when the close handshake completed.
  bool wasClean = false;
};

}  // namespace Korvel::WebSocket
