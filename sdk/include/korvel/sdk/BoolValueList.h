#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A list of bools (repeated bool `values` = 1), packed, one byte 01 or 00 each.
///
/// Thread safety: a plain value used by one thread at a time.
class BoolValueList final : public detail::ListValueMessage<BoolValueList, detail::BoolCodec, 8> {
 public:
  BoolValueList() = default;
};

}  // namespace Korvel::Sdk
