/*
 * Supplies the default channel, console and message callbacks. On the way out, the channel encodes
 * an envelope and passes the bytes to its byte overload, which a concrete channel has to replace;
 * on the way in, it hands messages to CommandManager. The callbacks wrap a message in a
 * ResponseResult for the request or listener concerned, or write a line to the console set in
 * KorvelSetting.
 */
#include <cstdio>
#include <vector>

#include "korvel/common/Errors.h"
#include "korvel/sdk/CmdKit.h"
#include "korvel/sdk/CommandManager.h"
#include "korvel/sdk/IGameConsole.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"
#include "korvel/sdk/SimpleListenMessageCallback.h"
#include "korvel/sdk/SimpleNetChannel.h"

namespace Korvel::Sdk {

// ---- SimpleNetChannel -------------------------------------------------------------------------

void SimpleNetChannel::Prepare() { throw Korvel::NotImplementedError("SimpleNetChannel.Prepare is not implemented"); }

void SimpleNetChannel::WriteAndFlush(const ExternalMessage& message) {
  // Envelopes are small: encode on the stack when they fit, else into one buffer of the size.
  constexpr int kStackBytes = 256;
  // The size decides the buffer: 256 bytes still go on the stack, 257 take the vector. Either way
  // the span covers exactly the encoded bytes.
  const int size = message.CalculateSize();
  if (size <= kStackBytes) {
    std::uint8_t buffer[kStackBytes];
    message.InternalWriteTo(buffer);
    // The buffer dies when this call returns, so an implementation that sends later must copy the
    // bytes.
    WriteAndFlush(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(size)));
    return;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  message.InternalWriteTo(buffer.data());
  WriteAndFlush(std::span<const std::uint8_t>(buffer));
}

void SimpleNetChannel::WriteAndFlush(std::span<const std::uint8_t>) {
  throw Korvel::NotImplementedError("SimpleNetChannel.WriteAndFlush(bytes) is not implemented");
}

void SimpleNetChannel::AcceptMessage(const ExternalMessagePtr& message) { CommandManager::AcceptMessage(message); }

// ---- SimpleGameConsole ------------------------------------------------------------------------

void SimpleGameConsole::Log(const LogValue& value) {
  const std::string& text = value.PlainText();
  // Writing by length rather than as a C string keeps text after an embedded zero byte.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// ---- SimpleListenMessageCallback --------------------------------------------------------------

void SimpleListenMessageCallback::OnErrorCallback(const ExternalMessagePtr& message,
                                                  const std::shared_ptr<RequestCommand>& requestCommand) {
  // The request may be null here. When it has its own error delegate, that delegate takes over and
  // nothing is logged.
  if (requestCommand && requestCommand->ErrorDelegate()) {
    requestCommand->ErrorDelegate()(ResponseResult::Of(message, requestCommand));
    return;
  }
  const std::int32_t status = message->ResponseStatus();
  // Text sent with the message comes first; the title looked up from the status is used only when
  // that text is empty.
  const std::string errorMessage =
      message->ValidMsg().empty() ? CmdKit::GetErrorCodeTitle(status) : std::string(message->ValidMsg());
  KorvelSetting::GameGameConsole->Log(
      LogValue("[errorCode: " + std::to_string(status) + "] - [errorMessage: " + errorMessage + "] - [" +
               CmdKit::ToString(message->CmdMerge()) + "] - [" + std::to_string(message->CmdCode()) + "]"));
}

void SimpleListenMessageCallback::OnIdleCallback(const ExternalMessagePtr&) {}

void SimpleListenMessageCallback::OnRequestCallback(const ExternalMessagePtr& message,
                                                    const std::shared_ptr<RequestCommand>& requestCommand) {
  // The request itself decides whether its callback runs: it ignores the result unless it was sent
  // through Execute.
  requestCommand->AcceptMessage(ResponseResult::Of(message, requestCommand));
}

void SimpleListenMessageCallback::OnListenCallback(const ExternalMessagePtr& message,
                                                   const std::shared_ptr<ListenCommand>& listenCommand) {
  // A listened message answers no request, so none is passed. The listener is attached before the
  // delegate runs, so the delegate can already read it from the result.
  std::shared_ptr<ResponseResult> result = ResponseResult::Of(message, nullptr);
  result->ListenCommand = listenCommand;
  listenCommand->CallbackDelegate()(result);
}

void SimpleListenMessageCallback::OnOtherCallback(const ExternalMessagePtr& message) {
  KorvelSetting::GameGameConsole->Log(LogValue(KorvelSetting::Locale->OtherCallbackName + " " +
                                               CmdKit::ToString(message->CmdMerge()) + " " + message->ToString()));
}

}  // namespace Korvel::Sdk
