/*
 * Sends requests and routes each incoming message to whoever waits for it. `WriteAndFlush` wraps a
 * request in an envelope, writes it to the channel and files it in the pending table under its
 * message id. `AcceptMessage` takes the request out again when a message with that id arrives, or
 * else tries the listeners by `CmdMerge` and then the fallback hooks. The pending table, the
 * listen table and the expiry state live in one `Runtime` shared by all of these methods.
 */
#include "korvel/sdk/CommandManager.h"

#include "Runtime.h"
#include "korvel/common/Errors.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/RequestExpiry.h"

namespace Korvel::Sdk {

namespace detail {
Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}
}  // namespace detail

using detail::TheRuntime;

// `DataSource` wins over `Data` when both are set, and is encoded here, at sending time. With
// neither, the envelope's data field stays absent.
ExternalMessage ExternalMessageKit::Of(const RequestCommand& requestCommand) {
  ExternalMessage envelope;
  envelope.SetCmdCode(1);
  envelope.SetMsgId(requestCommand.MsgId());
  envelope.SetCmdMerge(requestCommand.CmdMerge());
  if (requestCommand.DataSource) {
    envelope.SetData(requestCommand.DataSource->ToByteString());
  } else if (requestCommand.Data()) {
    envelope.SetData(*requestCommand.Data());
  }
  return envelope;
}

void CommandManager::WriteAndFlush(const std::shared_ptr<RequestCommand>& requestCommand) {
  detail::Runtime& runtime = TheRuntime();
  const std::int32_t msgId = requestCommand->MsgId();
  const ExternalMessage envelope = ExternalMessageKit::Of(*requestCommand);
  INetChannel* channel = KorvelSetting::NetChannel.get();
  // Thrown before anything is registered or armed, so a failed send leaves no pending entry
  // behind.
  if (channel == nullptr) throw Korvel::NullReferenceError("NetChannel is null");
  channel->WriteAndFlush(envelope);
  // The channel holds replies until this call has returned, so registering after the write
  // cannot miss a reply. A pending id (possible only after the counter wrapped) keeps its request;
  // the newcomer is then neither registered nor armed, so its expiry cannot take the other's entry.
  if (runtime.callbackMap.insert(detail::PendingTable::value_type(msgId, requestCommand))) {
    const std::int32_t timeout = KorvelSetting::RequestCommandTimeout;
    // With a timeout of zero or less nothing is armed, and the request stays pending until a reply
    // or `Reset` removes it.
    if (timeout > 0) RequestExpiry::Arm(msgId, requestCommand.get(), timeout);
  }
  if (KorvelSetting::EnableRequestCommandTimeStat) requestCommand->Stopwatch.Start(KorvelSetting::GetClock());
}

// For a nonzero `CmdCode` the order is pending request, listener, other. If id 7 is pending, the
// first message with id 7 takes the request; a second one finds no entry and goes to the listener
// for its `CmdMerge`, or to `OnOtherCallback`.
void CommandManager::AcceptMessage(const ExternalMessagePtr& message) {
  detail::Runtime& runtime = TheRuntime();
  runtime.expiry.DispatchTimeouts();
  // One hook object serves the whole dispatch, even if a hook installs another meanwhile.
  const std::shared_ptr<IListenMessageCallback> hooks = KorvelSetting::ListenMessageCallback;
  if (message->CmdCode() != 0) {
    std::shared_ptr<RequestCommand> request;
    {
      // The entry is moved out and erased under one accessor, so two threads cannot both claim the
      // request. The inner scope releases it before any hook runs, as a hook may itself use the
      // table.
      detail::PendingTable::accessor entry;
      if (runtime.callbackMap.find(entry, message->MsgId())) {
        request = std::move(entry->second);
        runtime.callbackMap.erase(entry);
      }
    }
    if (request) {
      ProcessRequestCommand(request, message, *hooks);
      return;
    }
    std::shared_ptr<ListenCommand> listener;
    {
      ListenTable::const_accessor entry;
      if (runtime.listenMap.find(entry, message->CmdMerge())) listener = entry->second;
    }
    if (listener) {
      hooks->OnListenCallback(message, listener);
      return;
    }
    hooks->OnOtherCallback(message);
    return;
  }
  if (message->ResponseStatus() != 0) {
    hooks->OnErrorCallback(message, nullptr);
  } else {
    hooks->OnIdleCallback(message);
  }
}

void CommandManager::ProcessRequestCommand(const std::shared_ptr<RequestCommand>& requestCommand,
                                           const ExternalMessagePtr& message,
                                           IListenMessageCallback& listenMessageCallback) {
  // A true result means the request has taken the message itself, so no hook is called for it.
  if (requestCommand->Wakeup(message)) return;
  if (message->ResponseStatus() == 0) {
    listenMessageCallback.OnRequestCallback(message, requestCommand);
  } else {
    listenMessageCallback.OnErrorCallback(message, requestCommand);
  }
}

void CommandManager::Reset() {
  detail::Runtime& runtime = TheRuntime();
  runtime.expiry.Reset();  // first: its thread works on the pending table
  runtime.callbackMap.clear();
  runtime.listenMap.clear();
}

CommandManager::ListenTable& CommandManager::ListenMap() { return TheRuntime().listenMap; }

std::size_t CommandManager::PendingCount() { return TheRuntime().callbackMap.size(); }

bool CommandManager::IsPending(std::int32_t msgId) { return TheRuntime().callbackMap.count(msgId) != 0; }

// Only looks: the entry stays pending, and the returned pointer shares ownership, so the request
// survives a removal by another thread.
std::shared_ptr<RequestCommand> CommandManager::FindPending(std::int32_t msgId) {
  detail::PendingTable::const_accessor entry;
  if (TheRuntime().callbackMap.find(entry, msgId)) return entry->second;
  return nullptr;
}

}  // namespace Korvel::Sdk
