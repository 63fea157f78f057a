#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A text (`value` = 1, string): written as 0A, the UTF-8 length and bytes when not empty; invalid UTF-8 reads as
/// U+FFFD.
///
/// Thread safety: a plain value used by one thread at a time.
class StringValue final : public detail::SingleValueMessage<StringValue, detail::StringCodec, 5> {
 public:
  StringValue() = default;
  explicit StringValue(std::string value) { SetValue(std::move(value)); }
};

}  // namespace Korvel::Sdk
