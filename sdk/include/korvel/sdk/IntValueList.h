#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A list of signed 32-bit values (repeated sint32 `values` = 1), packed under one 0A tag; single 08 elements are read
/// too.
///
/// Thread safety: a plain value used by one thread at a time.
class IntValueList final : public detail::ListValueMessage<IntValueList, detail::SInt32Codec, 2> {
 public:
  IntValueList() = default;
};

}  // namespace Korvel::Sdk
