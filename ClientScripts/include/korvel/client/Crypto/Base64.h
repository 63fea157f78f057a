#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Errors.h"

namespace Korvel::Cipher {

/// Text that is not strict Base64.
class Base64FormatError : public DecodingError {
 public:
  using DecodingError::DecodingError;
};

/// The standard alphabet (RFC 4648) with "=" padding and no line breaks.
[[nodiscard]] std::string ToBase64(std::span<const std::uint8_t> bytes);

/// Decodes strict Base64: the standard alphabet, a length that is a multiple of 4, "=" only as
/// the last one or two characters, no blanks or line breaks. Throws `Base64FormatError`.
[[nodiscard]] std::vector<std::uint8_t> FromBase64(std::string_view text);

}  // namespace Korvel::Cipher
