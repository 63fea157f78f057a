#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A bool (`value` = 1): written as 08 01 when true, nothing when false; any varint but 0 reads as true.
///
/// Thread safety: a plain value used by one thread at a time.
class BoolValue final : public detail::SingleValueMessage<BoolValue, detail::BoolCodec, 7> {
 public:
  BoolValue() = default;
  explicit BoolValue(bool value) { SetValue(value); }
};

}  // namespace Korvel::Sdk
