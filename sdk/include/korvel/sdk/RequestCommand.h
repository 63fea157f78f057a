#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/common/Errors.h"
#include "korvel/common/Task.h"
#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/Delegates.h"
#include "korvel/sdk/IMessage.h"
#include "korvel/sdk/RequestExecuteType.h"
#include "korvel/sdk/ResponseResult.h"
#include "korvel/sdk/Stopwatch.h"
#include "korvel/sdk/ValueMessages.h"

namespace Korvel::Sdk {

/// The awaitable of an awaited request: completes once with the reply's result, whatever its
/// status, or with a result made by the SDK (time-out, id in use); fails with the error of
/// building or sending.
using ResponseAwaitable = Korvel::Task<std::shared_ptr<ResponseResult>>;

/// One request to the game server: a merged command number, a message id taken when it is built,
/// an optional payload of one message, and how the reply comes back.
///
/// Callback style: a builder (`Of`, `OfInt`, ...), then `OnCallback` / `OnError`, then
/// `Execute()`, which sends at most once. Await style: `co_await RequestCommand::OfAwaitInt(...)`
/// builds, sends at once and completes with the reply's `ResponseResult`.
///
/// Expiry: when `KorvelSetting::RequestCommandTimeout` is not 0 at sending, the pending entry
/// leaves the table no earlier than that many milliseconds after the send. A callback-style
/// request that expires stays silent. An awaited request that expires completes with a result
/// whose status is `TimeoutStatus`, delivered on the thread that dispatches inbound messages
/// (at the next `SimpleNetChannel::AcceptMessage` or `RequestExpiry::DispatchTimeouts()` call),
/// never on the timer thread.
///
/// Message ids wrap in 32 bits, so a request may get the id of an earlier one that is still
/// pending. A callback-style request is then sent but not registered (the earlier one keeps the
/// id). An awaited one is not sent, since its reply could not be told apart: it completes at once,
/// within the `OfAwait...` call, with a result whose status is `IdInUseStatus`.
///
/// Thread safety: a request is built, configured and sent on one thread; ids stay distinct when
/// requests are built on several threads. Callbacks and completions run on the dispatching thread.
class RequestCommand : public std::enable_shared_from_this<RequestCommand> {
  struct Key {};

 public:
  using Ptr = std::shared_ptr<RequestCommand>;
  using Resolver = Korvel::Completion<std::shared_ptr<ResponseResult>>;

 private:
  CallbackDelegate _callbackDelegate;
  Sdk::ErrorDelegate errorDelegate_;

 public:
  /// The `response_status` of the result an expired awaited request completes with.
  static constexpr std::int32_t TimeoutStatus = -408;
  /// The `valid_msg` of that result.
  static constexpr std::string_view TimeoutMessage = "request timed out";
  /// The `response_status` of the result an awaited request completes with, unsent, when its
  /// message id is still pending for an earlier request.
  static constexpr std::int32_t IdInUseStatus = -409;
  /// The `valid_msg` of that result.
  static constexpr std::string_view IdInUseMessage = "request id in use";

  RequestCommand(Key, std::int32_t cmdMerge, std::optional<ByteString> data);

  // ---- builders: build, send nothing -----------------------------------------------------------

  /// No payload: the envelope has no `data` field.
  static Ptr Of(std::int32_t cmdMerge);
  /// `data` itself is the payload, unchanged (none behaves as `Of(cmdMerge)`).
  static Ptr Of(std::int32_t cmdMerge, std::optional<ByteString> data);
  /// `message` is the payload, encoded again when sent (later changes go out). Throws
  /// `ArgumentNullError("message")` for none; no message id is taken then.
  template <Message T>
  static Ptr Of(std::int32_t cmdMerge, std::shared_ptr<T> message) {
    std::shared_ptr<IMessage> source = AsMessage(std::move(message));
    ByteString encoding = source->ToByteString();
    Ptr request = std::make_shared<RequestCommand>(Key{}, cmdMerge, std::move(encoding));
    request->DataSource = std::move(source);
    return request;
  }
  /// A copy of `message` is the payload.
  template <Message T>
  static Ptr Of(std::int32_t cmdMerge, const T& message) {
    return Of(cmdMerge, std::make_shared<T>(message));
  }
  static Ptr OfInt(std::int32_t cmdMerge, std::int32_t data);
  static Ptr OfIntList(std::int32_t cmdMerge, const std::vector<std::int32_t>& data);
  static Ptr OfBool(std::int32_t cmdMerge, bool data);
  static Ptr OfBoolList(std::int32_t cmdMerge, const std::vector<bool>& data);
  static Ptr OfString(std::int32_t cmdMerge, std::string data);
  /// None throws `ArgumentNullError("value")`, and no message id is taken.
  static Ptr OfString(std::int32_t cmdMerge, const char* data);
  static Ptr OfStringList(std::int32_t cmdMerge, const std::vector<std::string>& data);
  static Ptr OfLong(std::int32_t cmdMerge, std::int64_t data);
  static Ptr OfLongList(std::int32_t cmdMerge, const std::vector<std::int64_t>& data);
  /// A `ByteValueList` of the encoding of each message, in order. Elements are messages or
  /// (smart) pointers to messages; a none element throws `ArgumentNullError` and builds nothing.
  template <std::ranges::input_range Range>
  static Ptr OfValueList(std::int32_t cmdMerge, const Range& data) {
    ByteValueList list;
    for (const auto& element : data) list.Values().push_back(EncodeElement(element));
    return OfValue(cmdMerge, list);
  }

  // ---- callback style ---------------------------------------------------------------------------

  /// Stores the success callback (an empty one clears it).
  Ptr OnCallback(CallbackDelegate callbackDelegate);
  /// Stores the error callback (an empty one clears it).
  Ptr OnError(Sdk::ErrorDelegate errorDelegate);
  /// Sends the request unless it was sent before. Throws what sending throws (no net channel:
  /// `NullReferenceError`); the request is then not pending and never sent by a later call.
  Ptr Execute();

  // ---- await style: build, send at once, await the result ---------------------------------------

  static ResponseAwaitable OfAwait(std::int32_t cmdMerge);
  template <Message T>
  static ResponseAwaitable OfAwait(std::int32_t cmdMerge, std::shared_ptr<T> data) {
    return AwaitCore([cmdMerge, data = std::move(data)]() mutable { return Of(cmdMerge, std::move(data)); });
  }
  template <Message T>
  static ResponseAwaitable OfAwait(std::int32_t cmdMerge, const T& data) {
    return AwaitCore([cmdMerge, data]() { return Of(cmdMerge, data); });
  }
  static ResponseAwaitable OfAwaitInt(std::int32_t cmdMerge, std::int32_t data);
  static ResponseAwaitable OfAwaitLong(std::int32_t cmdMerge, std::int64_t data);
  static ResponseAwaitable OfAwaitBool(std::int32_t cmdMerge, bool data);
  static ResponseAwaitable OfAwaitString(std::int32_t cmdMerge, std::string data);
  /// None fails the awaitable with `ArgumentNullError("value")`.
  static ResponseAwaitable OfAwaitString(std::int32_t cmdMerge, const char* data);
  static ResponseAwaitable OfAwaitIntList(std::int32_t cmdMerge, std::vector<std::int32_t> data);
  static ResponseAwaitable OfAwaitLongList(std::int32_t cmdMerge, std::vector<std::int64_t> data);
  static ResponseAwaitable OfAwaitBoolList(std::int32_t cmdMerge, std::vector<bool> data);
  static ResponseAwaitable OfAwaitStringList(std::int32_t cmdMerge, std::vector<std::string> data);
  template <std::ranges::input_range Range>
  static ResponseAwaitable OfAwaitValueList(std::int32_t cmdMerge, Range data) {
    return AwaitCore([cmdMerge, data = std::move(data)]() { return OfValueList(cmdMerge, data); });
  }

  // ---- read access ------------------------------------------------------------------------------

  [[nodiscard]] std::int32_t MsgId() const noexcept { return msgId_; }
  [[nodiscard]] std::int32_t CmdMerge() const noexcept { return cmdMerge_; }
  /// The payload bytes given at build time; none for a request without payload.
  [[nodiscard]] const std::optional<ByteString>& Data() const noexcept { return data_; }
  [[nodiscard]] const Sdk::ErrorDelegate& ErrorDelegate() const noexcept { return errorDelegate_; }
  [[nodiscard]] const CallbackDelegate& GetCallbackDelegate() const noexcept { return _callbackDelegate; }
  /// The completion of an awaited request; none until sent in await style.
  [[nodiscard]] Resolver* Resolve() const noexcept { return resolve_.get(); }

  // ---- used inside the SDK ------------------------------------------------------------------------

  /// Completes an awaited request with the result for `message`; true when sent in await style.
  bool Wakeup(const ExternalMessagePtr& message);
  /// Runs the success callback when sent with `Execute()` and one is set.
  void AcceptMessage(const std::shared_ptr<ResponseResult>& result);
  /// Stops the stopwatch and returns the elapsed whole milliseconds; 0 without a stopwatch.
  std::int32_t CountTimeConsumer();
  /// Completes an awaited request with a result the SDK makes in place of a reply: an envelope
  /// with `cmd_code` 1, this request's `cmd_merge` and `msg_id`, `status` and `message`. An
  /// awaiting caller resumes within this call, on the calling thread (the one that dispatches or
  /// sends). Does nothing unless sent in await style.
  void CompleteLocally(std::int32_t status, std::string_view message);

  /// How the request was sent.
  Sdk::RequestExecuteType RequestExecuteType = Sdk::RequestExecuteType::None;

 private:
  // Packed beside the send style: every pending request carries these.
  std::int32_t msgId_;
  std::int32_t cmdMerge_;
  std::optional<ByteString> data_;

 public:
  /// Started by the sender while request time statistics are on; none (not started) otherwise.
  Sdk::Stopwatch Stopwatch;
  /// The payload message of a request built with `Of(cmdMerge, message)`, encoded again when
  /// sent. The value builders (`OfInt`, ..., `OfValueList`) keep only the encoding in `Data`: their
  /// value message is private to the request, so both give the same bytes.
  std::shared_ptr<IMessage> DataSource;

 private:
  template <class Element>
  static ByteString EncodeElement(const Element& element) {
    using E = std::remove_cvref_t<Element>;
    if constexpr (Message<E>) {
      return Encode(element);
    } else {
      if (element == nullptr) throw Korvel::ArgumentNullError("data");
      return Encode(*element);
    }
  }

  template <class Build>
  static ResponseAwaitable AwaitCore(Build build) {
    Ptr request = build();
    Resolver* resolve = request->SendAwaited();  // owned by the request, which this frame holds
    co_return co_await ResolveAwaiter{resolve};
  }

  // Awaits the completion in place (it can be neither copied nor moved).
  struct ResolveAwaiter {
    Resolver* resolve;
    bool await_ready() const noexcept { return resolve->await_ready(); }
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept { return resolve->await_suspend(awaiting); }
    std::shared_ptr<ResponseResult> await_resume() { return resolve->await_resume(); }
  };

  /// A request whose payload is a value message private to it: only its encoding is kept.
  static Ptr OfValue(std::int32_t cmdMerge, const IMessage& value);

  /// The await core's synchronous steps: mark, make the completion, send.
  Resolver* SendAwaited();

  std::unique_ptr<Resolver> resolve_;
};

}  // namespace Korvel::Sdk
