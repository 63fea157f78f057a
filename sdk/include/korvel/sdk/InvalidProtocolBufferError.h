#pragma once

#include <string>

#include "korvel/common/Errors.h"

namespace Korvel::Sdk {

/// Input that is not a well-formed Protocol Buffers encoding: truncated input, a malformed
/// varint, field number 0, wire type 6 or 7, a negative length, a group not closed by its own
/// end tag, groups nested too deeply, or (for a whole frame) an end-group tag outside any group.
class InvalidProtocolBufferError : public Korvel::DecodingError {
 public:
  using Korvel::DecodingError::DecodingError;

  static InvalidProtocolBufferError TruncatedMessage() {
    return InvalidProtocolBufferError(
        "While parsing a protocol message, the input ended unexpectedly in the middle of a field.");
  }
  static InvalidProtocolBufferError MalformedVarint() {
    return InvalidProtocolBufferError("A varint was more than ten bytes long, or held invalid data.");
  }
  static InvalidProtocolBufferError InvalidTag() {
    return InvalidProtocolBufferError("Protocol message contained an invalid tag (zero).");
  }
  static InvalidProtocolBufferError InvalidWireType() {
    return InvalidProtocolBufferError("Protocol message contained a tag with an invalid wire type.");
  }
  static InvalidProtocolBufferError NegativeSize() {
    return InvalidProtocolBufferError("A length-delimited field declared a negative size.");
  }
  static InvalidProtocolBufferError InvalidEndTag() {
    return InvalidProtocolBufferError("Protocol message end-group tag did not match expected tag.");
  }
  static InvalidProtocolBufferError RecursionLimitExceeded() {
    return InvalidProtocolBufferError("Protocol message had too many levels of nesting.");
  }
  static InvalidProtocolBufferError MoreDataAvailable() {
    return InvalidProtocolBufferError("Completed reading a message while more data was available in the stream.");
  }
};

}  // namespace Korvel::Sdk
