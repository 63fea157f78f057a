#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "korvel/common/Errors.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/IMessage.h"
#include "korvel/sdk/LogValue.h"
#include "korvel/sdk/ValueMessages.h"

namespace Korvel::Sdk {

class RequestCommand;
class ListenCommand;

/// One received business envelope (a reply or a broadcast) with the request it answers or the
/// listener it was delivered to, status tests and typed getters that decode the payload.
///
/// The first typed getter fixes the payload's type for this result: the decoded message is
/// cached, getters of the same type read the cache, a getter of another type throws
/// `InvalidCastError`. A payload that does not decode throws `InvalidProtocolBufferError` and
/// leaves the cache empty. An absent payload decodes as the message with all defaults.
///
/// An awaited request whose pending entry expired completes with a result whose envelope has
/// `response_status` `RequestCommand::TimeoutStatus` and `valid_msg` "request timed out".
///
/// Thread safety: used on the thread it is delivered to; the cache takes no lock.
class ResponseResult {
  struct Key {};

 public:
  ResponseResult(Key, ExternalMessagePtr message, std::shared_ptr<Sdk::RequestCommand> requestCommand)
      : message_(std::move(message)), RequestCommand(std::move(requestCommand)) {}

  /// A new result for `message` answering `requestCommand` (none for a broadcast).
  static std::shared_ptr<ResponseResult> Of(ExternalMessagePtr message,
                                            std::shared_ptr<Sdk::RequestCommand> requestCommand) {
    return std::make_shared<ResponseResult>(Key{}, std::move(message), std::move(requestCommand));
  }

  /// The received envelope. Throws `NullReferenceError` for a result made without one.
  [[nodiscard]] const ExternalMessagePtr& Message() const {
    RequireMessage();
    return message_;
  }

  [[nodiscard]] std::int32_t GetCmdMerge() const { return Envelope().CmdMerge(); }
  [[nodiscard]] std::int32_t GetMsgId() const { return Envelope().MsgId(); }
  [[nodiscard]] std::int32_t GetResponseStatus() const { return Envelope().ResponseStatus(); }
  [[nodiscard]] bool HasError() const { return GetResponseStatus() != 0; }
  [[nodiscard]] bool Success() const { return GetResponseStatus() == 0; }
  /// The server's `valid_msg` when present and not empty, else the error-code title or "...".
  [[nodiscard]] std::string GetValidMsg() const;
  /// "[errorCode: {0}] - [errorMessage: {1}] - [{2}] - [CmdCode: {3}]".
  [[nodiscard]] std::string GetErrorInfo() const;

  /// The payload decoded as `T` through the cache; the same object on every call.
  template <Sdk::Message T>
  std::shared_ptr<T> GetValue() {
    const ExternalMessage& envelope = Envelope();
    if (!_data) {
      auto decoded = std::make_shared<T>();
      MergeFromBytes(*decoded, envelope.Data());
      _data = decoded;
      _dataType = &typeid(T);
    }
    if (*_dataType != typeid(T)) {
      throw Korvel::InvalidCastError(std::string("Unable to cast the decoded payload to ") + typeid(T).name());
    }
    return std::static_pointer_cast<T>(_data);
  }

  /// The payload decoded as a `ByteValueList` (cached), each element decoded anew as a `T`.
  template <Sdk::Message T>
  std::vector<T> ListValue() {
    std::shared_ptr<ByteValueList> list = GetValue<ByteValueList>();
    std::vector<T> items;
    items.reserve(list->Values().size());
    for (const ByteString& element : list->Values()) {
      T item;
      MergeFromBytes(item, element);
      items.push_back(std::move(item));
    }
    return items;
  }

  std::int32_t GetInt() { return GetValue<IntValue>()->Value(); }
  std::vector<std::int32_t> ListInt() { return GetValue<IntValueList>()->Values(); }
  std::int64_t GetLong() { return GetValue<LongValue>()->Value(); }
  std::vector<std::int64_t> ListLong() { return GetValue<LongValueList>()->Values(); }
  std::string GetString() { return GetValue<StringValue>()->Value(); }
  std::vector<std::string> ListString() { return GetValue<StringValueList>()->Values(); }
  bool GetBool() { return GetValue<BoolValue>()->Value(); }
  std::vector<bool> ListBool() { return GetValue<BoolValueList>()->Values(); }

  /// Writes the request log line (a result of a request) or the broadcast log line (a result of
  /// a listener) with `data`; otherwise nothing.
  void Log(const LogValue& data);

 private:
  void RequireMessage() const {
    if (!message_) throw Korvel::NullReferenceError("Object reference not set to an instance of an object.");
  }
  [[nodiscard]] const ExternalMessage& Envelope() const {
    RequireMessage();
    return *message_;
  }

  std::shared_ptr<void> _data;
  const std::type_info* _dataType = nullptr;
  ExternalMessagePtr message_;

 public:
  /// The request this result answers; none for a broadcast.
  std::shared_ptr<Sdk::RequestCommand> RequestCommand;
  /// The listener this result was delivered to; none for a reply.
  std::shared_ptr<Sdk::ListenCommand> ListenCommand;
};

using ResponseResultPtr = std::shared_ptr<ResponseResult>;

}  // namespace Korvel::Sdk
