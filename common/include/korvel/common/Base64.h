#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Errors.h"

namespace Korvel {

/// Text that is not strict Base64.
class Base64FormatError : public DecodingError {
 public:
  using DecodingError::DecodingError;
};

/// Base64 with the standard alphabet (RFC 4648), "=" padding and no line breaks: the one codec
/// for key texts, ciphertexts and the JSON form of byte fields.
namespace Base64 {

namespace detail {

inline constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

inline constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace detail

/// Appends the encoding of `size` bytes at `data` to `out`.
inline void AppendEncoded(std::string& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto letter = [](std::uint32_t group, int shift) { return detail::kAlphabet[(group >> shift) & 63]; };
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += letter(group, 18);
    out += letter(group, 12);
    out += letter(group, 6);
    out += letter(group, 0);
  }
  const std::size_t rest = size - i;
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  out += letter(group, 18);
  out += letter(group, 12);
  out += rest == 2 ? letter(group, 6) : '=';
  out += '=';
}

inline void AppendEncoded(std::string& out, std::string_view bytes) { AppendEncoded(out, bytes.data(), bytes.size()); }

[[nodiscard]] inline std::string Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  AppendEncoded(out, bytes.data(), bytes.size());
  return out;
}

[[nodiscard]] inline std::string Encode(std::string_view bytes) {
  std::string out;
  AppendEncoded(out, bytes);
  return out;
}

/// Decodes strict Base64: the standard alphabet, a length that is a multiple of 4, "=" only as
/// the last one or two characters, no blanks or line breaks. Throws `Base64FormatError`.
/// `Bytes` is `std::vector<std::uint8_t>` or `std::string`.
template <class Bytes = std::vector<std::uint8_t>>
[[nodiscard]] Bytes Decode(std::string_view text) {
  using Byte = typename Bytes::value_type;
  if (text.size() % 4 != 0) {
    throw Base64FormatError("The input is not valid Base64: its length is not a multiple of 4.");
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataChars = text.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const std::int8_t value = detail::kDecode[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      throw Base64FormatError("The input is not valid Base64: it holds a character outside the alphabet.");
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<Byte>(group >> 16));
      out.push_back(static_cast<Byte>(group >> 8));
      out.push_back(static_cast<Byte>(group));
      group = 0;
    }
  }
  if (padding == 1) {
    out.push_back(static_cast<Byte>(group >> 10));
    out.push_back(static_cast<Byte>(group >> 2));
  } else if (padding == 2) {
    out.push_back(static_cast<Byte>(group >> 4));
  }
  return out;
}

}  // namespace Base64

}  // namespace Korvel
