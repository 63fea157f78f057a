/*
 * Turns a response's envelope into readable text, sends results to the log, and registers
 * broadcast listeners in the shared listen table. A result with a request logs as a response;
 * failing that, one with a listener logs as a broadcast, and one with neither logs nothing.
 */
#include "korvel/sdk/ResponseResult.h"

#include "korvel/common/Errors.h"
#include "korvel/sdk/CmdKit.h"
#include "korvel/sdk/CommandManager.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/Print.h"

namespace Korvel::Sdk {

std::string ResponseResult::GetValidMsg() const {
  const ExternalMessage& envelope = Envelope();
  // The envelope's own message wins; the title for its status code only fills in for an empty one.
  if (!envelope.ValidMsg().empty()) return std::string(envelope.ValidMsg());
  return CmdKit::GetErrorCodeTitle(envelope.ResponseStatus());
}

std::string ResponseResult::GetErrorInfo() const {
  const ExternalMessage& envelope = Envelope();
  return "[errorCode: " + std::to_string(envelope.ResponseStatus()) + "] - [errorMessage: " + GetValidMsg() + "] - [" +
         CmdKit::ToString(envelope.CmdMerge()) + "] - [CmdCode: " + std::to_string(envelope.CmdCode()) + "]";
}

void ResponseResult::Log(const LogValue& data) {
  if (RequestCommand) {
    Print::LogRes2(*this, data);
  } else if (ListenCommand) {
    Print::LogBroadcast(*ListenCommand, data);
  }
}

std::shared_ptr<ListenCommand> ListenCommand::Of(std::int32_t cmdMerge, Sdk::CallbackDelegate callbackDelegate) {
  if (!callbackDelegate) throw Korvel::ArgumentNullError("callbackDelegate");
  auto listener = std::make_shared<ListenCommand>(Key{}, cmdMerge, std::move(callbackDelegate));
  CommandManager::ListenTable::accessor entry;
  CommandManager::ListenMap().insert(entry, cmdMerge);
  // Assigned whether or not the insert found an entry, so a second registration for one cmdMerge
  // replaces the first.
  entry->second = listener;
  return listener;
}

}  // namespace Korvel::Sdk
