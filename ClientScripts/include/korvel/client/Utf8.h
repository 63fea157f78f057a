#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Utf8.h"

namespace Korvel::Runtime {

/// Reads bytes as UTF-8 text, putting U+FFFD in place of each malformed sequence (see
/// `Korvel::Utf8::Lossy`); never fails.
[[nodiscard]] inline std::string Utf8Lossy(std::span<const std::uint8_t> bytes) { return Utf8::Lossy(bytes); }
[[nodiscard]] inline std::string Utf8Lossy(std::string_view bytes) { return Utf8::Lossy(bytes); }

/// The bytes of UTF-8 text, as they stand.
[[nodiscard]] inline std::vector<std::uint8_t> Utf8Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace Korvel::Runtime
