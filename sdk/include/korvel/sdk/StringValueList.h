#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A list of texts (repeated string `values` = 1), each element its own 0A field, empty ones included.
///
/// Thread safety: a plain value used by one thread at a time.
class StringValueList final : public detail::ListValueMessage<StringValueList, detail::StringCodec, 6> {
 public:
  StringValueList() = default;
};

}  // namespace Korvel::Sdk
