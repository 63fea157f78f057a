// korvel-sdk-demo: the client SDK end to end on a loopback net channel, printing every step.
//
// A small in-process game server answers requests; the program plays the game code: it starts
// the SDK, registers titles and a broadcast listener, sends requests in callback and await style,
// receives a broadcast and a heartbeat reply, meets a server error, and lets a request expire on
// the SDK's timer thread while a frame loop keeps dispatching.

#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <thread>

#include "korvel/common/Task.h"
#include "korvel/sdk/Sdk.h"

namespace {

using namespace Korvel::Sdk;

const std::int32_t kLogin = CmdKit::Merge(1, 1);
const std::int32_t kSum = CmdKit::Merge(1, 2);
const std::int32_t kBuy = CmdKit::Merge(1, 3);
const std::int32_t kSlow = CmdKit::Merge(1, 4);
const std::int32_t kNews = CmdKit::Merge(2, 1);

void Say(const std::string& text) { std::printf("demo | %s\n", text.c_str()); }

// The game server's side of the loopback.
std::optional<ExternalMessage> GameServer(const ExternalMessage& request) {
  ExternalMessage reply;
  if (request.CmdCode() == 0) {  // heartbeat: answer with the server time
    reply.SetResponseStatus(0);
    reply.SetData(LongValue(1'767'000'000'000).ToByteString());
    return reply;
  }
  reply.SetCmdCode(1);
  reply.SetCmdMerge(request.CmdMerge());
  reply.SetMsgId(request.MsgId());
  reply.SetResponseStatus(0);
  if (request.CmdMerge() == kLogin) {
    StringValue name;
    name.MergeFrom(request.Data().Span());
    reply.SetData(StringValue("welcome, " + name.Value()).ToByteString());
  } else if (request.CmdMerge() == kSum) {
    IntValueList numbers;
    numbers.MergeFrom(request.Data().Span());
    reply.SetData(IntValue(std::accumulate(numbers.Values().begin(), numbers.Values().end(), 0)).ToByteString());
  } else if (request.CmdMerge() == kBuy) {
    reply.SetResponseStatus(12);
    reply.SetValidMsg("not enough gold");
  } else if (request.CmdMerge() == kSlow) {
    return std::nullopt;  // never answers
  }
  return reply;
}

// The game code's hooks: the heartbeat reply carries the server time.
class DemoHooks : public SimpleListenMessageCallback {
 public:
  void OnIdleCallback(const ExternalMessagePtr& message) override {
    LongValue time;
    time.MergeFrom(message->Data().Span());
    Say("heartbeat reply, server time " + std::to_string(time.Value()) + " ms");
  }
};

Korvel::Task<void> AwaitSum(bool& done) {
  std::vector<std::int32_t> numbers{1, 2, 3, 4};
  std::shared_ptr<ResponseResult> result = co_await RequestCommand::OfAwaitIntList(kSum, std::move(numbers));
  Say("awaited sum of 1..4 = " + std::to_string(result->GetInt()) + " (msgId " + std::to_string(result->GetMsgId()) +
      ")");
  done = true;
}

Korvel::Task<void> AwaitSlow(bool& done) {
  std::string question = "anyone there?";
  std::shared_ptr<ResponseResult> result = co_await RequestCommand::OfAwaitString(kSlow, std::move(question));
  Say("awaited slow request completed: " + result->GetErrorInfo());
  done = true;
}

}  // namespace

int main() {
  Say("client SDK end to end over a loopback net channel (the launcher is not built yet)");
  auto channel = std::make_shared<LoopbackNetChannel>(GameServer);
  KorvelSetting::NetChannel = channel;
  KorvelSetting::ListenMessageCallback = std::make_shared<DemoHooks>();
  KorvelSetting::EnableDevMode = true;  // formatted request log lines
  KorvelSetting::StartNet();
  Say("channel prepared " + std::to_string(channel->PrepareCount()) + " time(s)");

  CmdKit::MappingRequest(kLogin, "login");
  CmdKit::MappingRequest(kSum, "sum");
  CmdKit::MappingBroadcast(kNews, "news");
  CmdKit::MappingErrorCode(12, "not enough gold");

  // Callback style.
  RequestCommand::OfString(kLogin, "ayla")
      ->OnCallback([](const ResponseResultPtr& result) {
        Say("login reply: " + result->GetString());
        result->Log(result->GetString());
      })
      ->Execute();
  Say("sent login as " + std::to_string(channel->Frames().back().size()) + " bytes; pending " +
      std::to_string(CommandManager::PendingCount()));
  channel->Pump();

  // A server error, with and without an error callback.
  RequestCommand::Of(kBuy)
      ->OnError([](const ResponseResultPtr& result) { Say("buy failed: " + result->GetErrorInfo()); })
      ->Execute();
  RequestCommand::Of(kBuy)->Execute();  // no error callback: the SDK writes its error line
  channel->Pump();

  // Broadcasts and heartbeats.
  ListenCommand::Of(kNews, [](const ResponseResultPtr& result) {
    Say("broadcast: " + result->GetString());
    result->Log(result->GetString());
  });
  ExternalMessage news;
  news.SetCmdCode(1);
  news.SetCmdMerge(kNews);
  news.SetData(StringValue("double gold weekend").ToByteString());
  channel->Push(news);
  channel->WriteAndFlush(ExternalMessage());  // a heartbeat; the server answers with its time
  ExternalMessage stray;
  stray.SetCmdCode(1);
  stray.SetCmdMerge(CmdKit::Merge(9, 9));
  channel->Push(stray);  // nobody listens: the SDK writes its unmatched-message line
  channel->Pump();

  // Await style.
  bool sumDone = false;
  Korvel::Task<void> sum = AwaitSum(sumDone);
  channel->Pump();

  // Expiry: the shared timer thread removes the silent request; the frame loop below delivers the
  // time-out result on this thread.
  KorvelSetting::RequestCommandTimeout = 200;
  bool slowDone = false;
  const auto sent = std::chrono::steady_clock::now();
  Korvel::Task<void> slow = AwaitSlow(slowDone);
  for (int frame = 0; !slowDone && frame < 500; ++frame) {
    RequestExpiry::DispatchTimeouts();
    channel->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));  // one frame
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  Say("time-out delivered after " + std::to_string(waited.count()) + " ms (time-out 200 ms)");

  // A late reply after expiry is an unmatched business message: it reaches the listener, if any.
  ListenCommand::Of(kSlow, [](const ResponseResultPtr& result) {
    Say("late reply reached the listener of " + CmdKit::ToString(result->GetCmdMerge()));
  });
  ExternalMessage late;
  late.SetCmdCode(1);
  late.SetCmdMerge(kSlow);
  channel->Push(late);
  channel->Pump();

  Say(std::string("done: ") + (sumDone && slowDone ? "every step completed" : "a step did not complete"));
  return sumDone && slowDone ? 0 : 1;
}
