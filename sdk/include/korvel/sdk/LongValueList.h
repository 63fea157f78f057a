#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A list of signed 64-bit values (repeated sint64 `values` = 1), packed; single 08 elements are read too.
///
/// Thread safety: a plain value used by one thread at a time.
class LongValueList final : public detail::ListValueMessage<LongValueList, detail::SInt64Codec, 4> {
 public:
  LongValueList() = default;
};

}  // namespace Korvel::Sdk
