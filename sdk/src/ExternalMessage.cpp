/*
 * Implements the envelope message by hand: copying, comparison, hashing, JSON and the Protocol
 * Buffers wire format. `cmdCode_` counts as absent when it is zero, while the other numbers have
 * presence bits in `_hasBits0` and the text and data fields are optional values. Encoding takes
 * two steps, `CalculateSize` and then `InternalWriteTo` into a buffer of exactly that size, so
 * both must test the same conditions. `InternalMergeFrom` reads fields in any order and keeps
 * those it does not know in `_unknownFields`, which are written back after the known ones.
 */
#include "korvel/sdk/ExternalMessage.h"

#include "korvel/common/Base64.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Utf8.h"
#include "korvel/sdk/KorvelReflection.h"
#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk {

using namespace detail;

ExternalMessage::ExternalMessage(const ExternalMessage& other)
    : _unknownFields(UnknownFields::Clone(other._unknownFields.get())),
      _hasBits0(other._hasBits0),
      cmdCode_(other.cmdCode_),
      protocolSwitch_(other.protocolSwitch_),
      cmdMerge_(other.cmdMerge_),
      responseStatus_(other.responseStatus_),
      validMsg_(other.validMsg_),
      data_(other.data_),
      msgId_(other.msgId_) {}

ExternalMessage& ExternalMessage::operator=(const ExternalMessage& other) {
  if (this != &other) {
    // The full copy is made first, so if it throws, this message is still unchanged.
    ExternalMessage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const MessageParser<ExternalMessage>& ExternalMessage::Parser() {
  static const MessageParser<ExternalMessage> parser;
  return parser;
}

const google::protobuf::Descriptor* ExternalMessage::Descriptor() {
  // Relies on the envelope being the first message declared in its proto file.
  return KorvelReflection::Descriptor()->message_type(0);
}

void ExternalMessage::SetValidMsg(std::string_view value) {
  // Every path that sets `validMsg_` from text repairs ill-formed UTF-8 first, which is why
  // `InternalWriteTo` can use plain `WriteBytes` on it.
  validMsg_ =
      Korvel::Utf8::IsValid(value) ? ByteString::CopyFrom(value) : ByteString::CopyFrom(Korvel::Utf8::Lossy(value));
}

void ExternalMessage::SetValidMsg(const char* value) {
  if (value == nullptr) throw Korvel::ArgumentNullError("value");
  SetValidMsg(std::string_view(value));
}

void ExternalMessage::SetValidMsg(ByteString value) {
  if (Korvel::Utf8::IsValid(value.View())) {
    // Well-formed text keeps the block it came in; only a repair makes a new one.
    validMsg_ = std::move(value);
  } else {
    validMsg_ = ByteString::CopyFrom(Korvel::Utf8::Lossy(value.View()));
  }
}

bool ExternalMessage::Equals(const ExternalMessage& other) const {
  if (this == &other) return true;
  return CmdCode() == other.CmdCode() && ProtocolSwitch() == other.ProtocolSwitch() && CmdMerge() == other.CmdMerge() &&
         ResponseStatus() == other.ResponseStatus() && ValidMsg() == other.ValidMsg() && Data() == other.Data() &&
         MsgId() == other.MsgId() && UnknownFields::Equals(_unknownFields.get(), other._unknownFields.get());
}

bool ExternalMessage::Equals(const IMessage* other) const {
  const auto* envelope = dynamic_cast<const ExternalMessage*>(other);
  // The cast yields null both for a null `other` and for another message type, so either compares
  // unequal.
  return envelope != nullptr && Equals(*envelope);
}

// The multipliers keep equal values in different fields from cancelling out: `protocolSwitch_` 6
// and `cmdMerge_` 6 mix in 18 and 30, not 6 twice. A number that is present but zero adds nothing,
// so it hashes like an absent one.
std::int32_t ExternalMessage::GetHashCode() const {
  // Unsigned arithmetic: hashes wrap around.
  auto h = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t hash = 1;
  if (cmdCode_ != 0) hash ^= h(HashInt32(cmdCode_));
  if (HasProtocolSwitch()) hash ^= h(HashInt32(protocolSwitch_)) * 3u;
  if (HasCmdMerge()) hash ^= h(HashInt32(cmdMerge_)) * 5u;
  if (HasResponseStatus()) hash ^= h(HashInt32(responseStatus_)) * 7u;
  if (HasValidMsg()) hash ^= h(HashBytes(validMsg_->View()));
  if (HasData()) hash ^= h(HashBytes(data_->View())) * 11u;
  if (HasMsgId()) hash ^= h(HashInt32(msgId_)) * 13u;
  if (_unknownFields) hash ^= h(_unknownFields->GetHashCode());
  return static_cast<std::int32_t>(hash);
}

void ExternalMessage::MergeFrom(const ExternalMessage* other) {
  if (other == nullptr) return;
  // Without a presence bit, a zero in `other` cannot be told from unset and leaves the current
  // value alone. The fields below are copied even when they are present as zero.
  if (other->cmdCode_ != 0) cmdCode_ = other->cmdCode_;
  if (other->HasProtocolSwitch()) SetProtocolSwitch(other->protocolSwitch_);
  if (other->HasCmdMerge()) SetCmdMerge(other->cmdMerge_);
  if (other->HasResponseStatus()) SetResponseStatus(other->responseStatus_);
  if (other->HasValidMsg()) validMsg_ = other->validMsg_;
  if (other->HasData()) data_ = other->data_;
  if (other->HasMsgId()) SetMsgId(other->msgId_);
  UnknownFields::MergeFrom(_unknownFields, other->_unknownFields.get());
}

// The 1 in each term is the tag, a single byte because the field numbers are below 16. A
// `cmdMerge_` of -1 takes 1 + 10 bytes, while a `responseStatus_` of -3 zigzags to 5 and takes 1 +
// 1.
int ExternalMessage::CalculateSize() const {
  std::size_t size = 0;
  if (cmdCode_ != 0) size += 1 + Int32Size(cmdCode_);
  if (_hasBits0 & 0x1) size += 1 + Int32Size(protocolSwitch_);
  if (_hasBits0 & 0x2) size += 1 + Int32Size(cmdMerge_);
  if (_hasBits0 & 0x4) size += 1 + Varint32Size(ZigZag32(responseStatus_));
  if (validMsg_) size += 1 + LengthDelimitedSize(validMsg_->size());
  if (data_) size += 1 + LengthDelimitedSize(data_->size());
  if (_hasBits0 & 0x8) size += 1 + Int32Size(msgId_);
  if (_unknownFields) size += _unknownFields->CalculateSize();
  return static_cast<int>(size);
}

// A tag is the field number times 8 plus the wire type, so 0x2A is field 5 with type 2,
// length-delimited. There is no bounds check: `target` must have `CalculateSize()` bytes, and the
// message must not change between the two calls.
std::uint8_t* ExternalMessage::InternalWriteTo(std::uint8_t* target) const {
  if (cmdCode_ != 0) {
    *target++ = 0x08;
    target = WriteInt32(cmdCode_, target);
  }
  if (_hasBits0 & 0x1) {
    *target++ = 0x10;
    target = WriteInt32(protocolSwitch_, target);
  }
  if (_hasBits0 & 0x2) {
    *target++ = 0x18;
    target = WriteInt32(cmdMerge_, target);
  }
  if (_hasBits0 & 0x4) {
    *target++ = 0x20;
    target = WriteVarint32(ZigZag32(responseStatus_), target);
  }
  if (validMsg_) {
    *target++ = 0x2A;
    target = WriteBytes(validMsg_->View(), target);
  }
  if (data_) {
    *target++ = 0x32;
    target = WriteBytes(data_->View(), target);
  }
  if (_hasBits0 & 0x8) {
    *target++ = 0x38;
    target = WriteInt32(msgId_, target);
  }
  if (_unknownFields) target = _unknownFields->WriteTo(target);
  return target;
}

// Merges into what the message already holds; a field that occurs twice keeps its last value.
// Returns 0 at the end of the input.
std::uint32_t ExternalMessage::InternalMergeFrom(google::protobuf::io::CodedInputStream& input) {
  for (;;) {
    const std::uint32_t tag = ReadTag(input);
    switch (tag) {
      case 0:
        return 0;
      case 0x08:
        // A negative value arrives as ten bytes; `ReadVarint32` drops the upper bits, so -1 comes
        // back as -1.
        cmdCode_ = static_cast<std::int32_t>(ReadVarint32(input));
        break;
      case 0x10:
        protocolSwitch_ = static_cast<std::int32_t>(ReadVarint32(input));
        _hasBits0 |= 0x1;
        break;
      case 0x18:
        cmdMerge_ = static_cast<std::int32_t>(ReadVarint32(input));
        _hasBits0 |= 0x2;
        break;
      case 0x20:
        responseStatus_ = UnZigZag32(ReadVarint32(input));
        _hasBits0 |= 0x4;
        break;
      case 0x2A:
        validMsg_ = ReadTextBytes(input);
        break;
      case 0x32:
        data_ = ReadBytes(input);
        break;
      case 0x38:
        msgId_ = static_cast<std::int32_t>(ReadVarint32(input));
        _hasBits0 |= 0x8;
        break;
      default:
        // Wire type 4 ends a group. This message opened none, so the tag goes back to the caller
        // to judge.
        if ((tag & 7) == 4) return tag;
        // Also reached by a known field number with another wire type: 0x0A is field 1 sent
        // length-delimited, and is kept as unknown.
        UnknownFields::MergeFieldFrom(_unknownFields, tag, input);
    }
  }
}

// `formatDefaultValues` affects only `cmdCode`; the rest appear exactly when present, even as
// zero. A message with `cmdCode` 1 and `msgId` 7 gives { "cmdCode": 1, "msgId": 7 }, and an empty
// one gives { }.
std::string ExternalMessage::ToJson(bool formatDefaultValues) const {
  std::string out = "{ ";
  bool any = false;
  auto entry = [&](const char* name) {
    if (any) out += ", ";
    any = true;
    out += '"';
    out += name;
    out += "\": ";
  };
  if (cmdCode_ != 0 || formatDefaultValues) {
    entry("cmdCode");
    out += std::to_string(cmdCode_);
  }
  if (HasProtocolSwitch()) {
    entry("protocolSwitch");
    out += std::to_string(protocolSwitch_);
  }
  if (HasCmdMerge()) {
    entry("cmdMerge");
    out += std::to_string(cmdMerge_);
  }
  if (HasResponseStatus()) {
    entry("responseStatus");
    out += std::to_string(responseStatus_);
  }
  if (HasValidMsg()) {
    entry("validMsg");
    AppendJsonString(out, validMsg_->View());
  }
  if (HasData()) {
    entry("data");
    out += '"';
    Korvel::Base64::AppendEncoded(out, data_->View());
    out += '"';
  }
  if (HasMsgId()) {
    entry("msgId");
    out += std::to_string(msgId_);
  }
  out += any ? " }" : "}";
  return out;
}

}  // namespace Korvel::Sdk
