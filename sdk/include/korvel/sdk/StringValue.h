#pragma once

#include "korvel/common/Errors.h"
#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A text (`value` = 1, string): written as 0A, the UTF-8 length and bytes when not empty. It
/// holds what it reads back as: ill-formed UTF-8, set or decoded, becomes U+FFFD.
///
/// Thread safety: a plain value used by one thread at a time.
class StringValue final : public detail::SingleValueMessage<StringValue, detail::StringCodec, 5> {
 public:
  StringValue() = default;
  explicit StringValue(std::string value) { SetValue(std::move(value)); }
  /// Throws `ArgumentNullError("value")` for none.
  explicit StringValue(const char* value) { SetValue(value); }

  using SingleValueMessage::SetValue;
  /// None throws `ArgumentNullError("value")` and leaves the value as it was.
  void SetValue(const char* value) {
    if (value == nullptr) throw Korvel::ArgumentNullError("value");
    SetValue(std::string(value));
  }
};

}  // namespace Korvel::Sdk
