/*
 * Decodes and encodes length-delimited wire values, and adds JSON escaping and hashing for the
 * same byte strings. The readers take a length first, then use the stream's current buffer when it
 * holds the whole value, and otherwise collect the value into a temporary string. A per-thread
 * pointer to the frame being parsed lets byte values become slices of it, while text is repaired
 * to valid UTF-8 and so is copied.
 */
#include <string>

#include "korvel/common/Utf8.h"
#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk::detail {

void ThrowVarintFailure() {
  throw InvalidProtocolBufferError(
      "While parsing a protocol message, a varint was truncated or more than ten bytes long.");
}

// The varint is read unsigned and then reinterpreted, so a prefix of 2147483648 turns negative and
// is rejected here. Callers can therefore cast the result to `size_t` without a check of their
// own.
int ReadLength(CodedInputStream& input) {
  std::uint32_t raw;
  if (!input.ReadVarint32(&raw)) ThrowVarintFailure();
  const auto length = static_cast<std::int32_t>(raw);
  if (length < 0) throw InvalidProtocolBufferError::NegativeSize();
  return length;
}

namespace {
// Initial-exec: one load off the thread pointer, where the default model of a shared library
// calls into the dynamic linker on every access (the library is loaded with the program).
[[gnu::tls_model("initial-exec")]] thread_local const ByteString* t_sharedFrame = nullptr;
}  // namespace

// Keeps only the address of `frame`, so the frame must outlive this scope. The previous pointer is
// saved for the destructor to put back, which is why scopes must end in reverse order on the
// thread that opened them.
SharedFrame::SharedFrame(const ByteString& frame) noexcept : outer_(t_sharedFrame) { t_sharedFrame = &frame; }

SharedFrame::~SharedFrame() { t_sharedFrame = outer_; }

const ByteString* CurrentSharedFrame() noexcept { return t_sharedFrame; }

ByteString ReadBytes(CodedInputStream& input) {
  const int length = ReadLength(input);
  if (length == 0) return {};
  const void* direct = nullptr;
  int available = 0;
  // Looking at the direct buffer consumes nothing, hence the explicit `Skip` once the value is
  // taken. A value that runs past the current buffer goes through `ReadString` below, which also
  // detects truncation.
  if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
    const auto size = static_cast<std::size_t>(length);
    const auto* at = static_cast<const std::uint8_t*>(direct);
    // Only longer bytes that lie inside the frame may share it (a nested parse of a copy may not).
    const ByteString* frame = size > ByteString::kInlineCapacity ? t_sharedFrame : nullptr;
    const bool inFrame = frame != nullptr && at >= frame->data() && at + size <= frame->data() + frame->size();
    ByteString bytes =
        inFrame ? frame->Slice(static_cast<std::size_t>(at - frame->data()), size) : ByteString::CopyFrom(direct, size);
    input.Skip(length);
    return bytes;
  }
  std::string buffer;
  if (!input.ReadString(&buffer, length)) throw InvalidProtocolBufferError::TruncatedMessage();
  return ByteString::CopyFrom(buffer);
}

std::string ReadText(CodedInputStream& input) {
  const int length = ReadLength(input);
  if (length == 0) return {};
  const void* direct = nullptr;
  int available = 0;
  if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
    std::string text =
        Korvel::Utf8::Lossy(std::string_view(static_cast<const char*>(direct), static_cast<std::size_t>(length)));
    input.Skip(length);
    return text;
  }
  std::string buffer;
  if (!input.ReadString(&buffer, length)) throw InvalidProtocolBufferError::TruncatedMessage();
  return Korvel::Utf8::Lossy(buffer);
}

ByteString ReadTextBytes(CodedInputStream& input) {
  const int length = ReadLength(input);
  if (length == 0) return {};
  const void* direct = nullptr;
  int available = 0;
  std::string_view view;
  std::string buffer;
  if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
    view = std::string_view(static_cast<const char*>(direct), static_cast<std::size_t>(length));
  } else {
    if (!input.ReadString(&buffer, length)) throw InvalidProtocolBufferError::TruncatedMessage();
    view = buffer;
    // Marks the bytes as already consumed by `ReadString`; a pointer left over from a too short
    // buffer would make the final `Skip` advance a second time.
    direct = nullptr;
  }
  ByteString result =
      Korvel::Utf8::IsValid(view) ? ByteString::CopyFrom(view) : ByteString::CopyFrom(Korvel::Utf8::Lossy(view));
  if (direct != nullptr) input.Skip(length);
  return result;
}

// Must choose between raw and repaired text exactly as `WriteText` does, since the size counted
// here is what that call writes. For example, "a" followed by a stray 0xFF is 2 bytes, becomes 4
// once repaired, and gives 5 with its length byte.
std::size_t TextSize(std::string_view text) {
  if (Korvel::Utf8::IsValid(text)) return LengthDelimitedSize(text.size());
  return LengthDelimitedSize(Korvel::Utf8::Lossy(text).size());
}

std::uint8_t* WriteText(std::string_view text, std::uint8_t* target) {
  if (Korvel::Utf8::IsValid(text)) return WriteBytes(text, target);
  return WriteBytes(Korvel::Utf8::Lossy(text), target);
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::int32_t HashBytes(std::string_view bytes) noexcept {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    // Widening through `unsigned char` gives the same hash whether plain `char` is signed or not.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash);
}

}  // namespace Korvel::Sdk::detail
