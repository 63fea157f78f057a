/*
 * Converts between bytes and Base64 text with the standard alphabet and '=' padding. Both
 * directions work in groups of 24 bits: three bytes against four characters of six bits each.
 * Decoding is strict: line breaks, spaces, a missing '=' or one before the end make it throw.
 * Empty input gives empty output both ways.
 */
#include "korvel/client/Crypto/Base64.h"

#include <array>

namespace Korvel::Cipher {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Starts at -1 because 0 is a real value, that of 'A'.
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string ToBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The bytes 1, 2, 3 form 0x010203, which splits into 0, 16, 8, 3 and gives "AQID".
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with zero bits: 0xFF splits into 63 and 48
  // and gives "/w==".
  if (rest == 1) {
    const std::uint32_t group = bytes[i] << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::vector<std::uint8_t> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw Base64FormatError("The input is not valid Base64: its length is not a multiple of 4.");
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataChars = text.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const std::int8_t value = kDecode[static_cast<unsigned char>(text[i])];
    if (value < 0) throw Base64FormatError("The input is not valid Base64: it holds a character outside the alphabet.");
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  // Three characters hold 18 bits, of which the upper 16 are data; two hold 12, of which the upper
  // 8 are. For "/w==" the group is 63 * 64 + 48 = 4080, and 4080 >> 4 gives back 255.
  if (padding == 1) {
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  } else if (padding == 2) {
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  }
  return out;
}

}  // namespace Korvel::Cipher
