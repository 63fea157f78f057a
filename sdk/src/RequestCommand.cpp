/*
 * Creates requests, sends them and brings their results back to the caller. Each request takes a
 * message id when constructed and is then sent in one of two ways: Execute delivers the result to
 * a callback, while SendAwaited delivers it to a resolver. RequestExecuteType records the way
 * chosen, and Wakeup, AcceptMessage and CompleteLocally check it before they deliver anything.
 * Requests must be owned by a shared_ptr, as the factories here arrange, because sending and
 * chaining use shared_from_this.
 */
#include "korvel/sdk/RequestCommand.h"

#include "korvel/sdk/CommandManager.h"
#include "korvel/sdk/KorvelSetting.h"

namespace Korvel::Sdk {

namespace {
// Returns the value after the increment, so with the counter at 0 the first id is 1. The addition
// is unsigned because signed overflow is undefined: 2147483647 is followed by -2147483648. Relaxed
// order is enough, since only the uniqueness of each step matters and no other data is published
// through the counter.
std::int32_t NextMsgId() {
  const std::int32_t previous = KorvelSetting::MsgIdSeq.fetch_add(1, std::memory_order_relaxed);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(previous) + 1u);
}
}  // namespace

RequestCommand::RequestCommand(Key, std::int32_t cmdMerge, std::optional<ByteString> data)
    : msgId_(0), cmdMerge_(cmdMerge), data_(std::move(data)) {
  // The id is used up here, even if the request is never sent.
  msgId_ = NextMsgId();
}

RequestCommand::Ptr RequestCommand::Of(std::int32_t cmdMerge) {
  return std::make_shared<RequestCommand>(Key{}, cmdMerge, std::nullopt);
}

RequestCommand::Ptr RequestCommand::Of(std::int32_t cmdMerge, std::optional<ByteString> data) {
  return std::make_shared<RequestCommand>(Key{}, cmdMerge, std::move(data));
}

// The value builders keep only the encoding of their value message: the message is private to
// the request, so its encoding at sending is the one made now, and nothing is encoded twice.
RequestCommand::Ptr RequestCommand::OfValue(std::int32_t cmdMerge, const IMessage& value) {
  // Encoding happens before the constructor runs, so a value that throws while being encoded uses
  // up no id.
  return std::make_shared<RequestCommand>(Key{}, cmdMerge, value.ToByteString());
}

RequestCommand::Ptr RequestCommand::OfInt(std::int32_t cmdMerge, std::int32_t data) {
  return OfValue(cmdMerge, IntValue(data));
}

RequestCommand::Ptr RequestCommand::OfIntList(std::int32_t cmdMerge, const std::vector<std::int32_t>& data) {
  IntValueList message;
  message.Values() = data;
  return OfValue(cmdMerge, message);
}

RequestCommand::Ptr RequestCommand::OfBool(std::int32_t cmdMerge, bool data) {
  return OfValue(cmdMerge, BoolValue(data));
}

RequestCommand::Ptr RequestCommand::OfBoolList(std::int32_t cmdMerge, const std::vector<bool>& data) {
  BoolValueList message;
  message.Values() = data;
  return OfValue(cmdMerge, message);
}

RequestCommand::Ptr RequestCommand::OfString(std::int32_t cmdMerge, std::string data) {
  return OfValue(cmdMerge, StringValue(std::move(data)));
}

RequestCommand::Ptr RequestCommand::OfString(std::int32_t cmdMerge, const char* data) {
  return OfValue(cmdMerge, StringValue(data));  // the value refuses none before an id is taken
}

RequestCommand::Ptr RequestCommand::OfStringList(std::int32_t cmdMerge, const std::vector<std::string>& data) {
  StringValueList message;
  message.Values() = data;
  return OfValue(cmdMerge, message);
}

RequestCommand::Ptr RequestCommand::OfLong(std::int32_t cmdMerge, std::int64_t data) {
  return OfValue(cmdMerge, LongValue(data));
}

RequestCommand::Ptr RequestCommand::OfLongList(std::int32_t cmdMerge, const std::vector<std::int64_t>& data) {
  LongValueList message;
  message.Values() = data;
  return OfValue(cmdMerge, message);
}

// Stores the callback, replacing an earlier one, and returns the request so that calls chain, as
// in Of(cmd)->OnCallback(f)->Execute(). Set it before sending, since a result that arrives without
// a callback is dropped.
RequestCommand::Ptr RequestCommand::OnCallback(CallbackDelegate callbackDelegate) {
  _callbackDelegate = std::move(callbackDelegate);
  return shared_from_this();
}

RequestCommand::Ptr RequestCommand::OnError(Sdk::ErrorDelegate errorDelegate) {
  errorDelegate_ = std::move(errorDelegate);
  return shared_from_this();
}

RequestCommand::Ptr RequestCommand::Execute() {
  Ptr self = shared_from_this();
  // Only the first send counts: a request already executed or awaited is returned without being
  // written again.
  if (RequestExecuteType != Sdk::RequestExecuteType::None) return self;
  // Set before the write, because AcceptMessage drops results while the type is anything but
  // Execute, and a reply could arrive before the write returns.
  RequestExecuteType = Sdk::RequestExecuteType::Execute;
  CommandManager::WriteAndFlush(self);
  return self;
}

// Sends the request for a waiting caller and returns the resolver that will receive its result.
// The request owns the resolver, so the pointer is valid only while the request lives and is not
// sent this way again.
RequestCommand::Resolver* RequestCommand::SendAwaited() {
  RequestExecuteType = Sdk::RequestExecuteType::ExecuteAwait;
  // The resolver must exist before anything is sent or completed, since both CompleteLocally and
  // Wakeup need it to pass on a result.
  resolve_ = std::make_unique<Resolver>();
  // Ids come round again once the 32-bit counter wraps, so a long-pending request may still hold
  // this one. The new request then completes at once with an error and is never written.
  if (CommandManager::IsPending(msgId_)) {
    CompleteLocally(IdInUseStatus, IdInUseMessage);  // the earlier request keeps the id and its reply
  } else {
    CommandManager::WriteAndFlush(shared_from_this());
  }
  return resolve_.get();
}

// Completes an awaited request without a server reply, as for an id in use or a time-out. It does
// nothing for a callback request or one without a resolver.
void RequestCommand::CompleteLocally(std::int32_t status, std::string_view message) {
  if (RequestExecuteType != Sdk::RequestExecuteType::ExecuteAwait || !resolve_) return;
  // The envelope repeats the request's own merge and id, so the caller reads a local failure
  // through the same ResponseResult as a server's answer.
  auto envelope = std::make_shared<ExternalMessage>();
  envelope->SetCmdCode(1);
  envelope->SetCmdMerge(cmdMerge_);
  envelope->SetMsgId(msgId_);
  envelope->SetResponseStatus(status);
  envelope->SetValidMsg(message);
  resolve_->Set(ResponseResult::Of(std::move(envelope), shared_from_this()));
}

ResponseAwaitable RequestCommand::OfAwait(std::int32_t cmdMerge) {
  // The lambda captures by value here and in the variants below, so it holds its own arguments
  // whenever AwaitCore runs it.
  return AwaitCore([cmdMerge] { return Of(cmdMerge); });
}
ResponseAwaitable RequestCommand::OfAwaitInt(std::int32_t cmdMerge, std::int32_t data) {
  return AwaitCore([cmdMerge, data] { return OfInt(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitLong(std::int32_t cmdMerge, std::int64_t data) {
  return AwaitCore([cmdMerge, data] { return OfLong(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitBool(std::int32_t cmdMerge, bool data) {
  return AwaitCore([cmdMerge, data] { return OfBool(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitString(std::int32_t cmdMerge, std::string data) {
  // The captured text is const inside the lambda, so it is copied into the request, not moved, and
  // the lambda keeps it intact.
  return AwaitCore([cmdMerge, data = std::move(data)] { return OfString(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitString(std::int32_t cmdMerge, const char* data) {
  // The text is taken now, so the pointer need not outlive this call.
  std::optional<std::string> text;
  if (data != nullptr) text.emplace(data);
  // Null and empty text stay distinct: "" is held as an empty string, while null leaves the
  // optional unset and is passed on as a null pointer, just as in a direct OfString call.
  return AwaitCore([cmdMerge, text = std::move(text)] {
    return text ? OfString(cmdMerge, *text) : OfString(cmdMerge, static_cast<const char*>(nullptr));
  });
}
ResponseAwaitable RequestCommand::OfAwaitIntList(std::int32_t cmdMerge, std::vector<std::int32_t> data) {
  return AwaitCore([cmdMerge, data = std::move(data)] { return OfIntList(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitLongList(std::int32_t cmdMerge, std::vector<std::int64_t> data) {
  return AwaitCore([cmdMerge, data = std::move(data)] { return OfLongList(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitBoolList(std::int32_t cmdMerge, std::vector<bool> data) {
  return AwaitCore([cmdMerge, data = std::move(data)] { return OfBoolList(cmdMerge, data); });
}
ResponseAwaitable RequestCommand::OfAwaitStringList(std::int32_t cmdMerge, std::vector<std::string> data) {
  return AwaitCore([cmdMerge, data = std::move(data)] { return OfStringList(cmdMerge, data); });
}

// Gives a reply to the awaiting caller. False means that the request was not sent for awaiting and
// the message still needs other handling; true means that it was, even if no resolver was there to
// take the result.
bool RequestCommand::Wakeup(const ExternalMessagePtr& message) {
  if (RequestExecuteType != Sdk::RequestExecuteType::ExecuteAwait) return false;
  std::shared_ptr<ResponseResult> result = ResponseResult::Of(message, shared_from_this());
  // The dispatch holds this request, so the completion outlives the resumed caller's steps.
  if (resolve_) resolve_->Set(std::move(result));
  return true;
}

void RequestCommand::AcceptMessage(const std::shared_ptr<ResponseResult>& result) {
  // Results for awaited requests are ignored here, as those go through Wakeup.
  if (RequestExecuteType == Sdk::RequestExecuteType::Execute && _callbackDelegate) _callbackDelegate(result);
}

// Uses the clock from KorvelSetting, so a replaced clock also governs the measured time.
std::int32_t RequestCommand::CountTimeConsumer() { return Stopwatch.Stop(KorvelSetting::GetClock()); }

}  // namespace Korvel::Sdk
