#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/IMessage.h"
#include "korvel/sdk/MessageParser.h"
#include "korvel/sdk/UnknownFields.h"

namespace Korvel::Sdk {

/// The envelope of every message between client and game server.
///
/// Fields: `cmd_code` (1, int32, no presence), and the proto3 optional fields `protocol_switch`
/// (2, int32), `cmd_merge` (3, int32), `response_status` (4, sint32), `valid_msg` (5, string),
/// `data` (6, bytes), `msg_id` (7, int32). An optional field set to 0, "" or zero bytes is present
/// and encoded; `cmd_code` 0 is never encoded; an envelope with nothing set encodes to zero bytes
/// (the heartbeat). Fields the schema does not define are kept and written back after field 7.
///
/// Equality ignores presence (an absent field equals a present default) but compares unknown
/// fields. Texts and bytes are shared by copies and merges; unknown fields are deep-copied.
///
/// Thread safety: a plain value used by one thread at a time.
class ExternalMessage final : public IMessage {
 public:
  static constexpr int CmdCodeFieldNumber = 1;
  static constexpr int ProtocolSwitchFieldNumber = 2;
  static constexpr int CmdMergeFieldNumber = 3;
  static constexpr int ResponseStatusFieldNumber = 4;
  static constexpr int ValidMsgFieldNumber = 5;
  static constexpr int DataFieldNumber = 6;
  static constexpr int MsgIdFieldNumber = 7;

  static constexpr std::int32_t ProtocolSwitchDefaultValue = 0;
  static constexpr std::int32_t CmdMergeDefaultValue = 0;
  static constexpr std::int32_t ResponseStatusDefaultValue = 0;
  static constexpr std::string_view ValidMsgDefaultValue = "";
  static inline const ByteString DataDefaultValue{};
  static constexpr std::int32_t MsgIdDefaultValue = 0;

  ExternalMessage() = default;
  ExternalMessage(const ExternalMessage& other);
  ExternalMessage& operator=(const ExternalMessage& other);
  ExternalMessage(ExternalMessage&&) noexcept = default;
  ExternalMessage& operator=(ExternalMessage&&) noexcept = default;
  ~ExternalMessage() override = default;

  /// A copy made with the copy constructor.
  [[nodiscard]] ExternalMessage Clone() const { return *this; }

  /// The frame parser: a whole byte array as one envelope, with the end check.
  static const MessageParser<ExternalMessage>& Parser();
  /// Message type 0 of `KorvelReflection::Descriptor()`.
  static const google::protobuf::Descriptor* Descriptor();

  [[nodiscard]] std::int32_t CmdCode() const noexcept { return cmdCode_; }
  void SetCmdCode(std::int32_t value) noexcept { cmdCode_ = value; }

  [[nodiscard]] std::int32_t ProtocolSwitch() const noexcept { return (_hasBits0 & 0x1) ? protocolSwitch_ : 0; }
  void SetProtocolSwitch(std::int32_t value) noexcept {
    _hasBits0 |= 0x1;
    protocolSwitch_ = value;
  }
  [[nodiscard]] bool HasProtocolSwitch() const noexcept { return (_hasBits0 & 0x1) != 0; }
  void ClearProtocolSwitch() noexcept { _hasBits0 &= ~0x1; }

  [[nodiscard]] std::int32_t CmdMerge() const noexcept { return (_hasBits0 & 0x2) ? cmdMerge_ : 0; }
  void SetCmdMerge(std::int32_t value) noexcept {
    _hasBits0 |= 0x2;
    cmdMerge_ = value;
  }
  [[nodiscard]] bool HasCmdMerge() const noexcept { return (_hasBits0 & 0x2) != 0; }
  void ClearCmdMerge() noexcept { _hasBits0 &= ~0x2; }

  [[nodiscard]] std::int32_t ResponseStatus() const noexcept { return (_hasBits0 & 0x4) ? responseStatus_ : 0; }
  void SetResponseStatus(std::int32_t value) noexcept {
    _hasBits0 |= 0x4;
    responseStatus_ = value;
  }
  [[nodiscard]] bool HasResponseStatus() const noexcept { return (_hasBits0 & 0x4) != 0; }
  void ClearResponseStatus() noexcept { _hasBits0 &= ~0x4; }

  /// The held text (UTF-8), or "" when absent. The view lives as long as the text is held.
  [[nodiscard]] std::string_view ValidMsg() const noexcept {
    return validMsg_ ? validMsg_->View() : std::string_view();
  }
  /// Holds a copy of the text, which makes the field present (also for ""). The field holds what
  /// it reads back as: each ill-formed UTF-8 part becomes U+FFFD.
  void SetValidMsg(std::string_view value);
  /// The same for a text given by pointer; none throws `ArgumentNullError("value")` and changes
  /// nothing (`ClearValidMsg()` makes the field absent).
  void SetValidMsg(const char* value);
  /// Holds the text, sharing its bytes when they are well-formed UTF-8.
  void SetValidMsg(ByteString value);
  [[nodiscard]] bool HasValidMsg() const noexcept { return validMsg_.has_value(); }
  void ClearValidMsg() noexcept { validMsg_.reset(); }

  /// The held bytes, or the empty byte string when absent.
  [[nodiscard]] const ByteString& Data() const noexcept { return data_ ? *data_ : DataDefaultValue; }
  /// Holds the bytes, which makes the field present (also for zero bytes).
  void SetData(ByteString value) noexcept { data_ = std::move(value); }
  [[nodiscard]] bool HasData() const noexcept { return data_.has_value(); }
  void ClearData() noexcept { data_.reset(); }

  [[nodiscard]] std::int32_t MsgId() const noexcept { return (_hasBits0 & 0x8) ? msgId_ : 0; }
  void SetMsgId(std::int32_t value) noexcept {
    _hasBits0 |= 0x8;
    msgId_ = value;
  }
  [[nodiscard]] bool HasMsgId() const noexcept { return (_hasBits0 & 0x8) != 0; }
  void ClearMsgId() noexcept { _hasBits0 &= ~0x8; }

  /// The unknown fields, or none when no unknown field was decoded or merged in.
  [[nodiscard]] const UnknownFields* GetUnknownFields() const noexcept { return _unknownFields.get(); }

  /// Field by field equality of the values the getters return, and of the unknown fields.
  [[nodiscard]] bool Equals(const ExternalMessage& other) const;
  /// False unless `other` is an `ExternalMessage`, then `Equals`.
  [[nodiscard]] bool Equals(const IMessage* other) const;
  friend bool operator==(const ExternalMessage& a, const ExternalMessage& b) { return a.Equals(b); }
  [[nodiscard]] std::int32_t GetHashCode() const;

  /// Merges `other`: `cmd_code` when not 0, optional fields when present there, unknown fields
  /// appended. None does nothing.
  void MergeFrom(const ExternalMessage* other);
  void MergeFrom(const ExternalMessage& other) { MergeFrom(&other); }
  using IMessage::MergeFrom;

  [[nodiscard]] int CalculateSize() const override;
  std::uint8_t* InternalWriteTo(std::uint8_t* target) const override;
  std::uint32_t InternalMergeFrom(google::protobuf::io::CodedInputStream& input) override;
  [[nodiscard]] std::string ToJson(bool formatDefaultValues) const override;
  [[nodiscard]] const google::protobuf::Descriptor* GetDescriptor() const override { return Descriptor(); }
  [[nodiscard]] std::unique_ptr<IMessage> CloneMessage() const override {
    return std::make_unique<ExternalMessage>(*this);
  }

 private:
  std::unique_ptr<UnknownFields> _unknownFields;
  std::uint32_t _hasBits0 = 0;
  std::int32_t cmdCode_ = 0;
  std::int32_t protocolSwitch_ = 0;
  std::int32_t cmdMerge_ = 0;
  std::int32_t responseStatus_ = 0;
  std::optional<ByteString> validMsg_;
  std::optional<ByteString> data_;
  std::int32_t msgId_ = 0;
};

using ExternalMessagePtr = std::shared_ptr<ExternalMessage>;

}  // namespace Korvel::Sdk
