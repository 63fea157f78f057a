#pragma once

#include <google/protobuf/descriptor.h>

namespace Korvel::Sdk {

/// The schema of the wire messages ("proto/korvel.proto", package "korvel.Sdk"): ten message
/// types in this order: ExternalMessage, IntValue, IntValueList, LongValue, LongValueList,
/// StringValue, StringValueList, BoolValue, BoolValueList, ByteValueList.
///
/// The file descriptor is built once, on first use, in a descriptor pool of the SDK's own (so it
/// never clashes with a generated copy of the same schema), and never changes afterwards.
///
/// Thread safety: any thread may call `Descriptor()`.
class KorvelReflection {
 public:
  KorvelReflection() = delete;

  /// The file descriptor of the schema.
  static const google::protobuf::FileDescriptor* Descriptor();
  /// The serialized file-descriptor message the descriptor is built from.
  static const std::string& SerializedDescriptor();
};

}  // namespace Korvel::Sdk
