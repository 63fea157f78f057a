#pragma once

#include "korvel/sdk/detail/ValueMessage.h"

namespace Korvel::Sdk {

/// A list of byte strings (repeated bytes `values` = 1), each the encoding of one message, each element its own 0A
/// field.
///
/// Thread safety: a plain value used by one thread at a time.
class ByteValueList final : public detail::ListValueMessage<ByteValueList, detail::BytesCodec, 9> {
 public:
  ByteValueList() = default;
};

}  // namespace Korvel::Sdk
