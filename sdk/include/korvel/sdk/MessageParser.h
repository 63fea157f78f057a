#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/IMessage.h"

namespace Korvel::Sdk {

namespace detail {
/// Decodes all of `bytes` into `message` and requires that decoding stopped at the end of the
/// input; throws `InvalidProtocolBufferError` otherwise.
void ParseWhole(IMessage& message, std::span<const std::uint8_t> bytes);
/// The same for a frame held in a byte string: the message's byte fields share the frame's bytes.
void ParseWhole(IMessage& message, const ByteString& frame);
}  // namespace detail

/// Parses whole frames as one message type `T`: an empty message, the whole input decoded into
/// it, then the end check (an end-group tag outside any group fails with more data). On failure
/// nothing is returned and the error goes to the caller.
///
/// Thread safety: immutable; any thread may use it.
template <class T>
class MessageParser {
 public:
  [[nodiscard]] T ParseFrom(std::span<const std::uint8_t> bytes) const {
    T message;
    detail::ParseWhole(message, bytes);
    return message;
  }
  /// The message's byte fields share `bytes` (no copy of a payload; they keep `bytes` alive).
  [[nodiscard]] T ParseFrom(const ByteString& bytes) const {
    T message;
    detail::ParseWhole(message, bytes);
    return message;
  }
  [[nodiscard]] T ParseFrom(std::string_view bytes) const {
    return ParseFrom(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  /// The same, into a shared message, as the net channel hands it to the dispatch.
  [[nodiscard]] std::shared_ptr<T> ParseShared(std::span<const std::uint8_t> bytes) const {
    auto message = std::make_shared<T>();
    detail::ParseWhole(*message, bytes);
    return message;
  }
  [[nodiscard]] std::shared_ptr<T> ParseShared(const ByteString& bytes) const {
    auto message = std::make_shared<T>();
    detail::ParseWhole(*message, bytes);
    return message;
  }
  /// A new empty message, as the parser's factory makes it.
  [[nodiscard]] T CreateTemplate() const { return T(); }
};

}  // namespace Korvel::Sdk
