#pragma once

// Byte-level helpers shared by the SDK's message classes, on top of the Protocol Buffers
// runtime's coded streams.

#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>

#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/InvalidProtocolBufferError.h"

namespace Korvel::Sdk::detail {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

inline std::uint32_t ZigZag32(std::int32_t v) noexcept {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline std::uint64_t ZigZag64(std::int64_t v) noexcept {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int32_t UnZigZag32(std::uint32_t v) noexcept {
  return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}
inline std::int64_t UnZigZag64(std::uint64_t v) noexcept {
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

/// Size of an int32 field value: negative values are sign-extended to ten bytes.
inline std::size_t Int32Size(std::int32_t v) noexcept {
  return v < 0 ? 10 : CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(v));
}
inline std::size_t Varint32Size(std::uint32_t v) noexcept { return CodedOutputStream::VarintSize32(v); }
inline std::size_t Varint64Size(std::uint64_t v) noexcept { return CodedOutputStream::VarintSize64(v); }

inline std::uint8_t* WriteInt32(std::int32_t v, std::uint8_t* target) noexcept {
  if (v >= 0) return CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(v), target);
  return CodedOutputStream::WriteVarint64ToArray(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), target);
}
inline std::uint8_t* WriteVarint32(std::uint32_t v, std::uint8_t* target) noexcept {
  return CodedOutputStream::WriteVarint32ToArray(v, target);
}
inline std::uint8_t* WriteVarint64(std::uint64_t v, std::uint8_t* target) noexcept {
  return CodedOutputStream::WriteVarint64ToArray(v, target);
}
inline std::uint8_t* WriteBytes(std::string_view bytes, std::uint8_t* target) noexcept {
  target = WriteVarint32(static_cast<std::uint32_t>(bytes.size()), target);
  std::memcpy(target, bytes.data(), bytes.size());
  return target + bytes.size();
}
inline std::size_t LengthDelimitedSize(std::size_t size) noexcept {
  return Varint32Size(static_cast<std::uint32_t>(size)) + size;
}
/// A text field goes out as the text it reads back as: each ill-formed UTF-8 part as U+FFFD, by
/// the decoder's rule, so that every peer accepts it. The encoded size of such a value:
std::size_t TextSize(std::string_view text);
/// and its bytes, the length first.
std::uint8_t* WriteText(std::string_view text, std::uint8_t* target);

/// The next tag; 0 at the end of the input. Throws for field number 0.
inline std::uint32_t ReadTag(CodedInputStream& input) {
  const std::uint32_t tag = input.ReadTag();
  if (tag == 0) {
    if (input.ConsumedEntireMessage()) return 0;
    throw InvalidProtocolBufferError::InvalidTag();
  }
  if ((tag >> 3) == 0) throw InvalidProtocolBufferError::InvalidTag();
  return tag;
}
[[noreturn]] void ThrowVarintFailure();
inline std::uint32_t ReadVarint32(CodedInputStream& input) {
  std::uint32_t value;
  if (!input.ReadVarint32(&value)) ThrowVarintFailure();
  return value;
}
inline std::uint64_t ReadVarint64(CodedInputStream& input) {
  std::uint64_t value;
  if (!input.ReadVarint64(&value)) ThrowVarintFailure();
  return value;
}
/// Decodes one varint in [p, end); throws for a varint that runs past `end` or over ten bytes.
inline const std::uint8_t* DecodeVarint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& out) {
  std::uint64_t result = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (p == end) throw InvalidProtocolBufferError::TruncatedMessage();
    const std::uint8_t byte = *p++;
    result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      out = result;
      return p;
    }
  }
  throw InvalidProtocolBufferError::MalformedVarint();
}
/// A length prefix; throws for a negative 32-bit length or truncated input.
int ReadLength(CodedInputStream& input);
/// A length-delimited value out of the input: shares the block of the frame being parsed when
/// there is one (see `SharedFrame`), else a copy.
ByteString ReadBytes(CodedInputStream& input);

/// Names the frame that this thread parses for as long as it lives, so that `ReadBytes` can hand
/// out slices of the frame instead of copies. Scopes nest (a payload parsed inside a parse).
class SharedFrame {
 public:
  explicit SharedFrame(const ByteString& frame) noexcept;
  ~SharedFrame();
  SharedFrame(const SharedFrame&) = delete;
  SharedFrame& operator=(const SharedFrame&) = delete;

 private:
  const ByteString* outer_;
};
/// The frame named by the innermost `SharedFrame` of this thread, or none.
const ByteString* CurrentSharedFrame() noexcept;
/// A length-delimited value decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string ReadText(CodedInputStream& input);
ByteString ReadTextBytes(CodedInputStream& input);

/// `text` as a JSON string with its quotes and the standard escapes.
void AppendJsonString(std::string& out, std::string_view text);

/// Hash helpers; hash values appear in no file, message or log.
std::int32_t HashBytes(std::string_view bytes) noexcept;
inline std::int32_t HashInt32(std::int32_t v) noexcept { return v; }
inline std::int32_t HashInt64(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) ^ (static_cast<std::uint64_t>(v) >> 32));
}

}  // namespace Korvel::Sdk::detail
