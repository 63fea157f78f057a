#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A signed 64-bit value (`value` = 1, sint64): written as 08 and its zigzag varint when not 0; its JSON value is a
/// string.
///
/// Thread safety: a plain value used by one thread at a time.
class LongValue final : public detail::SingleValueMessage<LongValue, detail::SInt64Codec, 3> {
 public:
  LongValue() = default;
  explicit LongValue(std::int64_t value) { SetValue(value); }
};

}  // namespace Korvel::Sdk
