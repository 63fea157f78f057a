#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Base64.h"

namespace Korvel::Cipher {

using Base64FormatError = Korvel::Base64FormatError;

/// The standard alphabet (RFC 4648) with "=" padding and no line breaks.
[[nodiscard]] inline std::string ToBase64(std::span<const std::uint8_t> bytes) { return Base64::Encode(bytes); }

/// Decodes strict Base64 (see `Korvel::Base64::Decode`). Throws `Base64FormatError`.
[[nodiscard]] inline std::vector<std::uint8_t> FromBase64(std::string_view text) { return Base64::Decode(text); }

}  // namespace Korvel::Cipher
