/*
 * Exercises awaited requests from the call to the resumed coroutine, over a loopback channel whose
 * replies arrive only when a test pumps it. A request is built and written inside the call, stays
 * pending under its message id, and completes when a reply or a timeout is dispatched on the
 * pumping thread. Error statuses, timeouts and id clashes come back as ordinary results to
 * inspect, while failures to build or send are thrown when the result is read. The last test
 * covers exceptions raised by the script after its reply.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SdkFixture.h"
#include "korvel/common/Errors.h"

namespace Korvel::Sdk {
namespace {

using Testing::SdkTest;

class Await : public SdkTest {};

// A caller in the game code: awaits the request and keeps what it saw.
struct Caller {
  ResponseResultPtr result;
  // Compared with the test's own thread to show that the code after co_await runs on the thread
  // that dispatches.
  std::thread::id resumedOn;
  // 1 once the coroutine has started, 2 once it has resumed after the reply.
  int steps = 0;
};

// Starts running within the call, up to the co_await. The caller is held by reference across the
// suspension, so it must outlive the task.
Korvel::Task<void> AwaitInt(Caller& caller, std::int32_t cmd, std::int32_t value) {
  ++caller.steps;
  caller.result = co_await RequestCommand::OfAwaitInt(cmd, value);
  caller.resumedOn = std::this_thread::get_id();
  ++caller.steps;
}

TEST_F(Await, CompletesWithTheReplyAfterItIsDispatched) {
  Caller caller;
  Korvel::Task<void> task = AwaitInt(caller, 65538, 7);
  EXPECT_EQ(caller.steps, 1);
  ASSERT_EQ(channel->Frames().size(), 1u) << "built and written within the call";
  EXPECT_EQ(CommandManager::PendingCount(), 1u);
  EXPECT_FALSE(task.IsReady());
  channel->Pump();
  ASSERT_TRUE(task.IsReady());
  // Rethrows whatever the coroutine failed with, so an exception cannot pass as a completed await.
  task.Result();
  ASSERT_TRUE(caller.result);
  EXPECT_EQ(caller.result->GetInt(), 7);
  EXPECT_EQ(caller.result->RequestCommand->RequestExecuteType, RequestExecuteType::ExecuteAwait);
  EXPECT_EQ(caller.resumedOn, std::this_thread::get_id());

  caller.result->RequestCommand->Execute();
  EXPECT_EQ(channel->Frames().size(), 1u) << "an awaited request is never sent again";
}

TEST_F(Await, AnErrorReplyCompletesNormallyAndRunsNoHook) {
  channel->SetServer([](const ExternalMessage& request) {
    auto reply = LoopbackNetChannel::Echo(request);
    // A non-zero status makes the reply an error, yet the await still yields a result. It is up to
    // the awaiting code to check HasError.
    reply->SetResponseStatus(-1);
    return reply;
  });
  Caller caller;
  Korvel::Task<void> task = AwaitInt(caller, 65538, 1);
  channel->Pump();
  ASSERT_TRUE(task.IsReady());
  EXPECT_TRUE(caller.result->HasError());
  EXPECT_EQ(caller.result->GetResponseStatus(), -1);
  EXPECT_TRUE(console->values.empty()) << "nothing is logged for an awaited error";
}

TEST_F(Await, EveryAwaitMemberSendsItsPayload) {
  std::vector<ResponseAwaitable> tasks;
  // The requests share command 1, so each reply has to find its own request by message id. The
  // checks below go by position in this list, so a new entry belongs at the end.
  tasks.push_back(RequestCommand::OfAwait(1));
  tasks.push_back(RequestCommand::OfAwait(1, IntValue(3)));
  tasks.push_back(RequestCommand::OfAwaitLong(1, 4));
  tasks.push_back(RequestCommand::OfAwaitBool(1, true));
  tasks.push_back(RequestCommand::OfAwaitString(1, "s"));
  tasks.push_back(RequestCommand::OfAwaitIntList(1, {1, 2}));
  tasks.push_back(RequestCommand::OfAwaitLongList(1, {3}));
  tasks.push_back(RequestCommand::OfAwaitBoolList(1, {false}));
  tasks.push_back(RequestCommand::OfAwaitStringList(1, {"x", "y"}));
  tasks.push_back(RequestCommand::OfAwaitValueList(1, std::vector<IntValue>{IntValue(8)}));
  EXPECT_EQ(channel->Frames().size(), tasks.size());
  channel->Pump();
  for (auto& task : tasks) ASSERT_TRUE(task.IsReady());
  EXPECT_FALSE(tasks[0].Result()->Message()->HasData());
  EXPECT_EQ(tasks[1].Result()->GetInt(), 3);
  EXPECT_EQ(tasks[2].Result()->GetLong(), 4);
  EXPECT_TRUE(tasks[3].Result()->GetBool());
  EXPECT_EQ(tasks[4].Result()->GetString(), "s");
  EXPECT_EQ(tasks[5].Result()->ListInt(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(tasks[6].Result()->ListLong(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(tasks[7].Result()->ListBool(), (std::vector<bool>{false}));
  EXPECT_EQ(tasks[8].Result()->ListString(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tasks[9].Result()->ListValue<IntValue>()[0].Value(), 8);
}

TEST_F(Await, BuildingAndSendingErrorsFailTheAwaitable) {
  const std::int32_t before = KorvelSetting::MsgIdSeq.load();
  // The null element is found while the payload is being built, before a message id is taken, so
  // the counter must not move.
  std::vector<std::shared_ptr<IntValue>> withNone{nullptr};
  ResponseAwaitable badList = RequestCommand::OfAwaitValueList(1, withNone);
  ASSERT_TRUE(badList.IsReady());
  EXPECT_THROW(badList.Result(), Korvel::ArgumentNullError);
  EXPECT_EQ(KorvelSetting::MsgIdSeq.load(), before);

  KorvelSetting::NetChannel.reset();
  // Here building succeeds and the write fails. The error is still kept in the awaitable and not
  // thrown out of the call.
  ResponseAwaitable noChannel = RequestCommand::OfAwaitInt(1, 1);
  ASSERT_TRUE(noChannel.IsReady());
  EXPECT_THROW(noChannel.Result(), Korvel::NullReferenceError);
}

TEST_F(Await, AnExpiredAwaitCompletesWithTheTimeoutResultOnTheDispatchingThread) {
  // With no server function nothing ever answers, so only the timeout can complete the request.
  channel->SetServer({});
  Caller caller;
  Korvel::Task<void> task = AwaitInt(caller, CmdKit::Merge(4, 4), 1);
  Advance(3000);
  EXPECT_EQ(CommandManager::PendingCount(), 0u);
  EXPECT_FALSE(task.IsReady()) << "the timer only removes; completion waits for the dispatching thread";
  EXPECT_EQ(RequestExpiry::DispatchTimeouts(), 1u);
  ASSERT_TRUE(task.IsReady());
  EXPECT_EQ(caller.resumedOn, std::this_thread::get_id());
  EXPECT_EQ(caller.result->GetResponseStatus(), RequestCommand::TimeoutStatus);
  EXPECT_EQ(caller.result->GetValidMsg(), "request timed out");
  EXPECT_EQ(caller.result->GetCmdMerge(), CmdKit::Merge(4, 4));
  EXPECT_TRUE(caller.result->HasError());
}

// Once the id counter has wrapped, an awaited request may get the id of one still pending. Its
// reply could not be told apart, so it is not sent and completes at once with a failure.
TEST_F(Await, AnAwaitedRequestWhoseIdIsStillPendingFailsAtOnceUnsent) {
  channel->SetServer({});
  // The id is the counter plus one, so this request is 501. Setting the counter back to 500 gives
  // the awaited one 501 as well, while the first is still pending.
  KorvelSetting::MsgIdSeq = 500;
  auto first = RequestCommand::Of(65538)->Execute();
  KorvelSetting::MsgIdSeq = 500;  // as if the counter had wrapped all the way round
  Caller caller;
  Korvel::Task<void> task = AwaitInt(caller, CmdKit::Merge(4, 5), 1);
  ASSERT_TRUE(task.IsReady()) << "no wait for a reply that cannot be matched";
  task.Result();
  EXPECT_EQ(caller.resumedOn, std::this_thread::get_id());
  EXPECT_EQ(caller.result->GetResponseStatus(), RequestCommand::IdInUseStatus);
  EXPECT_EQ(caller.result->GetValidMsg(), "request id in use");
  EXPECT_EQ(caller.result->GetMsgId(), 501);
  EXPECT_EQ(caller.result->GetCmdMerge(), CmdKit::Merge(4, 5));
  EXPECT_TRUE(caller.result->HasError());
  EXPECT_NE(RequestCommand::IdInUseStatus, RequestCommand::TimeoutStatus);
  EXPECT_EQ(channel->Frames().size(), 1u) << "only the earlier request went out";
  // The clash must leave the earlier request alone: it keeps its pending entry and its timer, and
  // the refused one arms none.
  EXPECT_EQ(CommandManager::FindPending(501), first);
  EXPECT_EQ(RequestExpiry::ArmedCount(), 1u);
  EXPECT_TRUE(console->values.empty());
}

TEST_F(Await, TheNextDispatchAlsoDeliversTimeouts) {
  channel->SetServer({});
  Caller caller;
  Korvel::Task<void> task = AwaitInt(caller, 65538, 1);
  Advance(3000);
  // This message answers no request; dispatching it is enough to hand out the timeout that was
  // waiting.
  channel->Push(ExternalMessage());  // a heartbeat reply
  channel->Pump();
  EXPECT_TRUE(task.IsReady());
  EXPECT_EQ(caller.result->GetResponseStatus(), RequestCommand::TimeoutStatus);
}

// The game's code after an awaited reply: the reply's data is no IntValue, so the getter throws.
Korvel::Task<void> ReadsAnInt(int& steps) {
  const ResponseResultPtr result = co_await RequestCommand::OfAwaitInt(65538, 1);
  // Counts the arrival of the reply. The increment after the getter is reached only if the data
  // can be read as an int.
  ++steps;
  (void)result->GetInt();
  ++steps;
}

// Report is a plain function with nothing captured, so what it collects has to live in static
// storage. It outlasts a test, which is why the sink's constructor clears it.
std::vector<std::string>& Reported() {
  static std::vector<std::string> reported;
  return reported;
}

void Report(const std::exception_ptr& error) {
  // The type of the error is only known by rethrowing it; one of another type gets a fixed text.
  try {
    std::rethrow_exception(error);
  } catch (const InvalidProtocolBufferError& caught) {
    Reported().push_back(caught.what());
  } catch (...) {
    Reported().push_back("another error");
  }
}

TEST_F(Await, AFailureAfterTheReplyInATaskThatNobodyAwaitsIsReportedOnce) {
  const ByteString notAnInt = ByteString::CopyFrom({0xFF});
  channel->SetServer([notAnInt](const ExternalMessage& request) {
    auto reply = LoopbackNetChannel::Echo(request);
    reply->SetData(notAnInt);
    return reply;
  });
  // Restores the previous sink when the test ends, including when an ASSERT leaves it early, so
  // later tests do not report into this one's list.
  struct Sink {
    Sink() : previous(Korvel::UnobservedTaskFailure::SetSink(&Report)) { Reported().clear(); }
    ~Sink() { Korvel::UnobservedTaskFailure::SetSink(previous); }
    Korvel::UnobservedTaskFailure::Sink previous;
  } sink;

  int steps = 0;
  (void)ReadsAnInt(steps);  // the game starts its script and keeps nothing of it
  channel->Pump();
  EXPECT_EQ(steps, 1) << "the script stopped at the getter";
  EXPECT_EQ(Reported().size(), 1u);

  {
    // Holding the task is what changes the outcome: the exception stays in it until Result
    // rethrows it, so the sink is not called.
    Korvel::Task<void> held = ReadsAnInt(steps);  // the same, awaited: the failure reaches its reader
    channel->Pump();
    ASSERT_TRUE(held.IsReady());
    EXPECT_THROW(held.Result(), InvalidProtocolBufferError);
  }
  // One step from each script, as neither got past its getter.
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(Reported().size(), 1u) << "a failure that was read is not reported";
}

}  // namespace
}  // namespace Korvel::Sdk
