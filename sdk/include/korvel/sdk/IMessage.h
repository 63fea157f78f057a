#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>

#include "korvel/common/Errors.h"
#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/InvalidProtocolBufferError.h"

namespace Korvel::Sdk {

/// What the SDK needs of a message: its exact encoded size, encoding into one buffer of that
/// size, decoding from a stream into the existing message, its JSON text and its schema type.
///
/// `ExternalMessage` and the nine value messages implement it directly. A protoc-generated class
/// of the game code (any `google::protobuf::MessageLite`) takes part through `GeneratedMessage<T>`,
/// which `AsMessage` makes; every SDK operation that takes or returns a message accepts both.
///
/// Thread safety: a message is a plain value used by one thread at a time.
class IMessage {
 public:
  virtual ~IMessage() = default;

  /// The exact length of the encoding in bytes.
  [[nodiscard]] virtual int CalculateSize() const = 0;
  /// Writes the encoding at `target` and returns its end. Precondition: `CalculateSize()` was just
  /// called on this unchanged message and `target` has room for that many bytes.
  virtual std::uint8_t* InternalWriteTo(std::uint8_t* target) const = 0;
  /// Decodes fields from `input` into this message until the input ends or an end-group tag is
  /// met; returns that end-group tag, or 0 at the end of the input. Throws
  /// `InvalidProtocolBufferError`; fields decoded before the fault stay.
  virtual std::uint32_t InternalMergeFrom(google::protobuf::io::CodedInputStream& input) = 0;
  /// The JSON text form; with `formatDefaultValues` every field without presence is shown even at
  /// its default.
  [[nodiscard]] virtual std::string ToJson(bool formatDefaultValues) const = 0;
  /// The message type in the schema, or none for a generated lite message.
  [[nodiscard]] virtual const google::protobuf::Descriptor* GetDescriptor() const = 0;
  /// A deep copy of the same class.
  [[nodiscard]] virtual std::unique_ptr<IMessage> CloneMessage() const = 0;

  /// Encodes into `output`.
  void WriteTo(google::protobuf::io::CodedOutputStream& output) const;
  /// Decodes from a stream into this message (no end check: a stray end-group tag ends quietly).
  void MergeFrom(google::protobuf::io::CodedInputStream& input) { InternalMergeFrom(input); }
  /// Decodes `bytes` into this message the same way.
  void MergeFrom(std::span<const std::uint8_t> bytes);
  /// The JSON text form, fields with presence shown when present, others when not at default.
  [[nodiscard]] std::string ToString() const { return ToJson(false); }
  /// The encoding as an immutable byte string: the size first, then one buffer of that size.
  [[nodiscard]] ByteString ToByteString() const;
  /// The same bytes as a byte array.
  [[nodiscard]] std::vector<std::uint8_t> ToByteArray() const;
};

/// A message class of the SDK.
template <class T>
concept SdkMessage = std::derived_from<T, IMessage>;

/// A protoc-generated message class of the game code.
template <class T>
concept GeneratedProtobufMessage = std::derived_from<T, google::protobuf::MessageLite> && !SdkMessage<T>;

/// Anything the SDK accepts as "a message".
template <class T>
concept Message = SdkMessage<T> || GeneratedProtobufMessage<T>;

namespace detail {
/// The JSON text form of a generated message through its reflection, laid out as the SDK's own.
std::string GeneratedMessageJson(const google::protobuf::Message& message, bool formatDefaultValues);
/// Throws the decoding error for a generated message that failed to decode.
[[noreturn]] void ThrowGeneratedDecodeFailure(const google::protobuf::MessageLite& message);
}  // namespace detail

/// A protoc-generated message seen through `IMessage`. It shares the message object with the
/// caller, so changes the caller makes later are what a later encoding shows.
template <GeneratedProtobufMessage T>
class GeneratedMessage final : public IMessage {
 public:
  explicit GeneratedMessage(std::shared_ptr<T> message) : message_(std::move(message)) {}

  [[nodiscard]] int CalculateSize() const override { return static_cast<int>(message_->ByteSizeLong()); }
  std::uint8_t* InternalWriteTo(std::uint8_t* target) const override {
    return message_->SerializeWithCachedSizesToArray(target);
  }
  std::uint32_t InternalMergeFrom(google::protobuf::io::CodedInputStream& input) override {
    if (!message_->MergePartialFromCodedStream(&input)) detail::ThrowGeneratedDecodeFailure(*message_);
    return 0;
  }
  [[nodiscard]] std::string ToJson(bool formatDefaultValues) const override {
    if constexpr (std::derived_from<T, google::protobuf::Message>) {
      return detail::GeneratedMessageJson(*message_, formatDefaultValues);
    } else {
      return "{ }";
    }
  }
  [[nodiscard]] const google::protobuf::Descriptor* GetDescriptor() const override {
    if constexpr (std::derived_from<T, google::protobuf::Message>) {
      return message_->GetDescriptor();
    } else {
      return nullptr;
    }
  }
  [[nodiscard]] std::unique_ptr<IMessage> CloneMessage() const override {
    return std::make_unique<GeneratedMessage>(std::make_shared<T>(*message_));
  }

  [[nodiscard]] const std::shared_ptr<T>& Get() const noexcept { return message_; }

 private:
  std::shared_ptr<T> message_;
};

/// `message` as an `IMessage`, sharing the object. Throws `ArgumentNullError("message")` for none.
template <Message T>
std::shared_ptr<IMessage> AsMessage(std::shared_ptr<T> message) {
  if (!message) throw Korvel::ArgumentNullError("message");
  if constexpr (SdkMessage<T>) {
    return message;
  } else {
    return std::make_shared<GeneratedMessage<T>>(std::move(message));
  }
}

/// The encoding of any message as an immutable byte string.
template <Message T>
ByteString Encode(const T& message) {
  if constexpr (SdkMessage<T>) {
    return message.ToByteString();
  } else {
    const std::size_t size = message.ByteSizeLong();
    return ByteString::Build(size, [&](std::uint8_t* target) { message.SerializeWithCachedSizesToArray(target); });
  }
}

namespace detail {
/// Decodes `bytes` into `message` from a stream; its byte fields and unknown fields share `bytes`.
void MergeShared(IMessage& message, const ByteString& bytes);
}  // namespace detail

/// Decodes `bytes` into `message` from a stream, without the end check of a frame parser.
template <Message T>
void MergeFromBytes(T& message, std::span<const std::uint8_t> bytes) {
  if constexpr (SdkMessage<T>) {
    message.MergeFrom(bytes);
  } else {
    google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
    if (!message.MergePartialFromCodedStream(&input)) detail::ThrowGeneratedDecodeFailure(message);
  }
}

/// The same from a byte string, which an SDK message's byte fields then share instead of copying.
template <Message T>
void MergeFromBytes(T& message, const ByteString& bytes) {
  if constexpr (SdkMessage<T>) {
    detail::MergeShared(message, bytes);
  } else {
    MergeFromBytes(message, bytes.Span());
  }
}

/// The JSON text form of any message.
template <Message T>
std::string JsonText(const T& message, bool formatDefaultValues) {
  if constexpr (SdkMessage<T>) {
    return message.ToJson(formatDefaultValues);
  } else if constexpr (std::derived_from<T, google::protobuf::Message>) {
    return detail::GeneratedMessageJson(message, formatDefaultValues);
  } else {
    return "{ }";
  }
}

}  // namespace Korvel::Sdk
