#include "korvel/sdk/IMessage.h"

#include <algorithm>
#include <cmath>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include "korvel/common/Base64.h"
#include "korvel/sdk/MessageParser.h"
#include "korvel/sdk/detail/NumberText.h"
#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk {

void IMessage::WriteTo(google::protobuf::io::CodedOutputStream& output) const {
  const int size = CalculateSize();
  // Gives null when the stream's current buffer has fewer than `size` bytes left. On success the
  // stream has already advanced, so encoding in place finishes the job.
  std::uint8_t* direct = output.GetDirectBufferForNBytesAndAdvance(size);
  if (direct != nullptr) {
    InternalWriteTo(direct);
    return;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  InternalWriteTo(buffer.data());
  output.WriteRaw(buffer.data(), size);
}

void IMessage::MergeFrom(std::span<const std::uint8_t> bytes) {
  google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  InternalMergeFrom(input);
}

ByteString IMessage::ToByteString() const {
  const auto size = static_cast<std::size_t>(CalculateSize());
  // Encodes straight into the memory that `Build` passes in, with no temporary vector.
  return ByteString::Build(size, [&](std::uint8_t* target) { InternalWriteTo(target); });
}

std::vector<std::uint8_t> IMessage::ToByteArray() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(CalculateSize()));
  InternalWriteTo(bytes.data());
  return bytes;
}

namespace detail {

// Does not clear `message` first, so fields merge into what it holds. A nonzero result is an
// end-group tag without a start, which means parsing stopped before the end of the input.
void ParseWhole(IMessage& message, std::span<const std::uint8_t> bytes) {
  google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  if (message.InternalMergeFrom(input) != 0) throw InvalidProtocolBufferError::MoreDataAvailable();
}

void ParseWhole(IMessage& message, const ByteString& frame) {
  // Nothing of a frame short enough to live inline could be shared.
  if (frame.size() <= ByteString::kInlineCapacity) return ParseWhole(message, frame.Span());
  // Has to be a named local: an unnamed temporary would be destroyed at once, and `ReadBytes`
  // would copy instead of slicing. It also ends the sharing when the parse throws.
  const SharedFrame shared(frame);
  ParseWhole(message, frame.Span());
}

void MergeShared(IMessage& message, const ByteString& bytes) {
  if (bytes.size() <= ByteString::kInlineCapacity) return message.MergeFrom(bytes.Span());
  const SharedFrame shared(bytes);
  message.MergeFrom(bytes.Span());
}

void ThrowGeneratedDecodeFailure(const google::protobuf::MessageLite& message) {
  throw InvalidProtocolBufferError("Failed to decode a message of type " + message.GetTypeName() + ".");
}

namespace {

using google::protobuf::FieldDescriptor;

// A JSON number, or the JSON mapping's string for not-a-number and the infinities.
template <class Float>
void AppendJsonNumber(std::string& out, Float value) {
  // JSON has no literal for these values, so they go out in quotes.
  if (std::isfinite(value)) {
    out += NumberText(value);
    return;
  }
  out += '"';
  out += NumberText(value);
  out += '"';
}

void AppendValue(std::string& out, const google::protobuf::Message& message, const FieldDescriptor* field, int index,
                 bool defaults);

// Prints the fields in one pass, each as its JSON name and value. `defaults` adds empty lists and
// zero values, but not unset fields that track presence.
void AppendMessage(std::string& out, const google::protobuf::Message& message, bool defaults) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < descriptor->field_count(); ++i) fields.push_back(descriptor->field(i));
  // The descriptor lists fields in declaration order; sorting makes the output follow the field
  // numbers.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  bool any = false;
  out += "{ ";
  for (const FieldDescriptor* field : fields) {
    bool show;
    // Repeated fields must be handled first, because reflection's `HasField` may not be called on
    // them.
    if (field->is_repeated()) {
      show = defaults || reflection->FieldSize(message, field) > 0;
    } else if (field->has_presence()) {
      show = reflection->HasField(message, field);
    } else {
      // Without presence, `HasField` means nonzero or nonempty: a count of 0 is left out, or
      // printed as 0 when `defaults` is set.
      show = defaults || reflection->HasField(message, field);
    }
    if (!show) continue;
    if (any) out += ", ";
    any = true;
    AppendJsonString(out, field->json_name());
    out += ": ";
    if (field->is_repeated()) {
      const int count = reflection->FieldSize(message, field);
      if (count == 0) {
        out += "[ ]";
        continue;
      }
      out += "[ ";
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        AppendValue(out, message, field, i, defaults);
      }
      out += " ]";
    } else {
      // -1 tells `AppendValue` to use the singular getters, since real list indexes start at 0.
      AppendValue(out, message, field, -1, defaults);
    }
  }
  out += any ? " }" : "}";
}

void AppendValue(std::string& out, const google::protobuf::Message& message, const FieldDescriptor* field, int index,
                 bool defaults) {
  const google::protobuf::Reflection* r = message.GetReflection();
  const bool repeated = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(repeated ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(repeated ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      // 64-bit integers are quoted because many JSON readers hold numbers as doubles, exact only
      // up to 2^53: 9007199254740993 would come back as 9007199254740992.
      out += '"';
      out += std::to_string(repeated ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
      out += '"';
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      out += '"';
      out += std::to_string(repeated ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
      out += '"';
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendJsonNumber(out, repeated ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      AppendJsonNumber(out, repeated ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const auto* value = repeated ? r->GetRepeatedEnum(message, field, index) : r->GetEnum(message, field);
      AppendJsonString(out, value->name());
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // `value` may refer to `scratch`, so `scratch` must live as long as it does.
      std::string scratch;
      const std::string& value = repeated ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                          : r->GetStringReference(message, field, &scratch);
      // Text and bytes fields share one C++ type; only `type()` tells them apart. Bytes need not
      // be UTF-8, hence Base64.
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        out += '"';
        Korvel::Base64::AppendEncoded(out, value);
        out += '"';
      } else {
        AppendJsonString(out, value);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Recurses once per nesting level and passes `defaults` on, so inner messages follow the
      // same rules.
      AppendMessage(out, repeated ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field),
                    defaults);
      break;
  }
}

}  // namespace

std::string GeneratedMessageJson(const google::protobuf::Message& message, bool formatDefaultValues) {
  std::string out;
  AppendMessage(out, message, formatDefaultValues);
  return out;
}

}  // namespace detail
}  // namespace Korvel::Sdk
