/*
 * Converts between spaced hex text and bytes, so that tests can write and compare frames as
 * readable strings.
 */
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "korvel/sdk/ByteString.h"

namespace Korvel::Sdk::Testing {

/// "08 01 18" to bytes.
inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  // Tokens are split at white space, so empty text gives an empty vector.
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The inverse of Bytes: two upper-case digits per byte and single spaces between them, so expected
// strings must use exactly this form.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
inline std::string Hex(const ByteString& bytes) { return Hex(bytes.Span()); }
inline std::string Hex(const std::vector<std::uint8_t>& bytes) { return Hex(std::span<const std::uint8_t>(bytes)); }

}  // namespace Korvel::Sdk::Testing
