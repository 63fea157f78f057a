#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Korvel::Runtime {

/// Reads bytes as UTF-8 text, putting U+FFFD in place of each malformed sequence (each maximal
/// ill-formed subpart, as decoders of the web and of the class library do); never fails.
[[nodiscard]] std::string Utf8Lossy(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string Utf8Lossy(std::string_view bytes);

/// The bytes of UTF-8 text, as they stand.
[[nodiscard]] inline std::vector<std::uint8_t> Utf8Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace Korvel::Runtime
