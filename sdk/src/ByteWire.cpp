#include <cstring>
#include <string>

#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk::detail {

void ThrowVarintFailure() {
  throw InvalidProtocolBufferError(
      "While parsing a protocol message, a varint was truncated or more than ten bytes long.");
}

int ReadLength(CodedInputStream& input) {
  std::uint32_t raw;
  if (!input.ReadVarint32(&raw)) ThrowVarintFailure();
  const auto length = static_cast<std::int32_t>(raw);
  if (length < 0) throw InvalidProtocolBufferError::NegativeSize();
  return length;
}

ByteString ReadBytes(CodedInputStream& input) {
  const int length = ReadLength(input);
  if (length == 0) return {};
  const void* direct = nullptr;
  int available = 0;
  if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
    ByteString bytes = ByteString::CopyFrom(direct, static_cast<std::size_t>(length));
    input.Skip(length);
    return bytes;
  }
  std::string buffer;
  if (!input.ReadString(&buffer, length)) throw InvalidProtocolBufferError::TruncatedMessage();
  return ByteString::CopyFrom(buffer);
}

namespace {

// Length of the valid UTF-8 prefix of `bytes`.
std::size_t ValidUtf8Prefix(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return i;
    }
    if (i + need >= n) return i;
    for (std::size_t k = 1; k <= need; ++k) {
      const unsigned char c = s[i + k];
      if (c < lower || c > upper) return i;
      lower = 0x80;
      upper = 0xBF;
    }
    i += need + 1;
  }
  return n;
}

}  // namespace

std::string SanitizeUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t valid = ValidUtf8Prefix(s, n);
  if (valid == n) return std::string(bytes);
  std::string out(bytes.substr(0, valid));
  std::size_t i = valid;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The maximal subpart of a sequence: as many bytes as continue it correctly.
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (seen < need && j < n && s[j] >= lower && s[j] <= upper) {
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

std::string ReadText(CodedInputStream& input) {
  const int length = ReadLength(input);
  if (length == 0) return {};
  const void* direct = nullptr;
  int available = 0;
  if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
    std::string text =
        SanitizeUtf8(std::string_view(static_cast<const char*>(direct), static_cast<std::size_t>(length)));
    input.Skip(length);
    return text;
  }
  std::string buffer;
  if (!input.ReadString(&buffer, length)) throw InvalidProtocolBufferError::TruncatedMessage();
  return SanitizeUtf8(buffer);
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
    direct = nullptr;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(view.data());
  ByteString result = ValidUtf8Prefix(s, view.size()) == view.size() ? ByteString::CopyFrom(view)
                                                                     : ByteString::CopyFrom(SanitizeUtf8(view));
  if (direct != nullptr) input.Skip(length);
  return result;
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
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash);
}

}  // namespace Korvel::Sdk::detail
