/*
 * Formats results and broadcasts into single log lines and sends them to the console in
 * KorvelSetting. Titles come from CmdKit and labels from the current Locale.
 */
#include "korvel/sdk/Print.h"

#include "korvel/sdk/CmdKit.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"

namespace Korvel::Sdk {

void Print::LogRes2(ResponseResult& result, const LogValue& data) {
  if (!KorvelSetting::EnableDevMode) {
    KorvelSetting::GameGameConsole->Log(data);
    return;
  }
  const std::shared_ptr<RequestCommand> request = result.RequestCommand;
  // In dev mode the line is built from the request, so a result without one prints nothing.
  if (!request) return;
  const KorvelLocale& locale = *KorvelSetting::Locale;
  const std::int32_t cmdMerge = result.Message()->CmdMerge();
  // Building this line also stops the request's Stopwatch, because CountTimeConsumer takes the
  // elapsed time by stopping it.
  std::string line = "[msgId:" + std::to_string(result.Message()->MsgId()) + "][" +
                     std::string(Sdk::ToString(request->RequestExecuteType)) + "][" + locale.RequestCallbackName +
                     ": " + CmdKit::GetRequestTitle(cmdMerge) + "][" + CmdKit::ToString(cmdMerge) + "][" +
                     locale.TimeName + " " + std::to_string(request->CountTimeConsumer()) + " ms] " + ToString(data);
  KorvelSetting::GameGameConsole->Log(LogValue(line));
}

// Unlike LogRes2, this writes the full line whether or not dev mode is on.
void Print::LogBroadcast(const ListenCommand& me, const LogValue& data) {
  const KorvelLocale& locale = *KorvelSetting::Locale;
  std::string line = "[" + locale.BroadcastName + "] [" + CmdKit::GetBroadcastTitle(me.CmdMerge()) + "] [" +
                     CmdKit::ToString(me.CmdMerge()) + "] " + ToString(data);
  KorvelSetting::GameGameConsole->Log(LogValue(line));
}

}  // namespace Korvel::Sdk
