#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A signed 32-bit value (`value` = 1, sint32): written as 08 and its zigzag varint when not 0.
///
/// Thread safety: a plain value used by one thread at a time.
class IntValue final : public detail::SingleValueMessage<IntValue, detail::SInt32Codec, 1> {
 public:
  IntValue() = default;
  explicit IntValue(std::int32_t value) { SetValue(value); }
};

}  // namespace Korvel::Sdk
