/*
 * Drives requests, replies, broadcasts and heartbeats through a loopback channel and checks where
 * each one ends up. A builder takes a message id and encodes the payload, Execute writes the frame
 * and leaves a pending entry, and Pump later delivers what has arrived. A reply whose id is
 * pending goes to its request; other envelopes go to a listener or to a general hook. The last
 * tests build results directly and check how a payload is decoded and cached. Settings, ids and
 * pending entries are shared by the process, so the fixtures must set them up for each test.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "SdkFixture.h"
#include "korvel/common/Errors.h"
#include "proto/korvel.pb.h"

namespace Korvel::Sdk {
namespace {

using Testing::Bytes;
using Testing::Hex;
using Testing::SdkTest;

// Hooks that count what the dispatch hands them, on top of the default behaviour.
class CountingHooks : public SimpleListenMessageCallback {
 public:
  void OnErrorCallback(const ExternalMessagePtr& m, const std::shared_ptr<RequestCommand>& r) override {
    ++errors;
    SimpleListenMessageCallback::OnErrorCallback(m, r);
  }
  void OnIdleCallback(const ExternalMessagePtr& m) override {
    ++idles;
    SimpleListenMessageCallback::OnIdleCallback(m);
  }
  void OnRequestCallback(const ExternalMessagePtr& m, const std::shared_ptr<RequestCommand>& r) override {
    ++requests;
    SimpleListenMessageCallback::OnRequestCallback(m, r);
  }
  void OnListenCallback(const ExternalMessagePtr& m, const std::shared_ptr<ListenCommand>& l) override {
    ++listens;
    SimpleListenMessageCallback::OnListenCallback(m, l);
  }
  void OnOtherCallback(const ExternalMessagePtr& m) override {
    ++others;
    SimpleListenMessageCallback::OnOtherCallback(m);
  }
  int errors = 0, idles = 0, requests = 0, listens = 0, others = 0;
};

class Dispatch : public SdkTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, so that the hooks installed below replace whatever it leaves in
    // the setting.
    SdkTest::SetUp();
    hooks = std::make_shared<CountingHooks>();
    KorvelSetting::ListenMessageCallback = hooks;
  }
  // The same object as in the setting, kept here so that tests can read its counts. It is new for
  // each test, so they start at 0.
  std::shared_ptr<CountingHooks> hooks;
};

TEST_F(Dispatch, FirstRequestGoesOutAsTheWorkedBytesAndItsReplyRunsTheCallbackOnce) {
  // A builder raises the counter before using it, so starting from 0 gives id 1.
  KorvelSetting::MsgIdSeq = 0;
  std::vector<ResponseResultPtr> results;
  auto request = RequestCommand::OfInt(65538, 5);
  EXPECT_EQ(request->MsgId(), 1);
  // The payload is encoded as soon as the request is built: 5 becomes 10 in zigzag form.
  EXPECT_EQ(Hex(*request->Data()), "08 0A");
  request->OnCallback([&](const ResponseResultPtr& r) { results.push_back(r); })->Execute();
  ASSERT_EQ(channel->Frames().size(), 1u);
  EXPECT_EQ(Hex(channel->Frames()[0]), "08 01 18 82 80 04 32 02 08 0A 38 01");
  EXPECT_TRUE(CommandManager::IsPending(1));
  EXPECT_TRUE(results.empty()) << "nothing is dispatched from inside WriteAndFlush";

  channel->Pump();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->RequestCommand, request);
  EXPECT_EQ(results[0]->GetInt(), 5);
  EXPECT_FALSE(CommandManager::IsPending(1));

  // A second copy of the reply is no longer a reply.
  channel->Push(*results[0]->Message());
  channel->Pump();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(hooks->others, 1);
  EXPECT_EQ(console->Texts().back().rfind("其他回调 cmd:1-2 {", 0), 0u);
}

TEST_F(Dispatch, SecondRequestWithoutPayloadAndExecuteSendsOnce) {
  KorvelSetting::MsgIdSeq = 1;
  auto request = RequestCommand::Of(65538);
  request->Execute();
  request->Execute();
  ASSERT_EQ(channel->Frames().size(), 1u);
  // Without a payload the data field is missing altogether: 38 follows the command directly.
  EXPECT_EQ(Hex(channel->Frames()[0]), "08 01 18 82 80 04 38 02");
  // The reply has not been pumped yet, so the one request is still waiting.
  EXPECT_EQ(CommandManager::PendingCount(), 1u);
}

TEST_F(Dispatch, PayloadsOfEveryBuilder) {
  // The ids run from 3 to 10, one for each builder in order, and show up in the last byte of each
  // frame. A request added in between shifts those of all later lines.
  KorvelSetting::MsgIdSeq = 2;
  RequestCommand::OfInt(65538, 0)->Execute();
  // A value of 0 encodes to no bytes, yet the data field is present with length 0. That sets it
  // apart from a request without a payload, which has no 32 at all.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 00 38 03");
  RequestCommand::Of(65538, ByteString::CopyFrom({0x01, 0x02}))->Execute();
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 02 01 02 38 04");
  RequestCommand::Of(65538, std::nullopt)->Execute();
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 38 05");
  RequestCommand::OfValueList(65538, std::vector<IntValue>{})->Execute();
  // An empty list also counts as a payload, unlike std::nullopt above.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 00 38 06");
  RequestCommand::Of(0)->Execute();
  // A command of 0 is still written, as 18 00.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 00 38 07");
  RequestCommand::OfStringList(65538, {"a", "", "bc"})->Execute();
  // The empty string keeps its place as 0A 00, so the payload has 3 + 2 + 4 = 9 bytes.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 09 0A 01 61 0A 00 0A 02 62 63 38 08");
  RequestCommand::OfBoolList(65538, {true, false, true})->Execute();
  // The three flags share one tag and one length.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 05 0A 03 01 00 01 38 09");
  RequestCommand::OfLong(65538, 300)->Execute();
  // 300 becomes 600 in zigzag form. Its low seven bits are 88, sent as D8 with the continuation
  // bit, and the remaining 4 follows.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 32 03 08 D8 04 38 0A");
}

TEST_F(Dispatch, MessageChangedAfterBuildingGoesOutChanged) {
  auto payload = std::make_shared<IntValue>(1);
  auto request = RequestCommand::Of(65538, payload);
  payload->SetValue(5);
  // Execute encodes the payload object again, so the frame carries 5 as 0A, while Data still shows
  // the 1 it was built with.
  request->Execute();
  const ExternalMessage sent = ExternalMessage::Parser().ParseFrom(channel->Frames().back());
  EXPECT_EQ(Hex(sent.Data()), "08 0A");
  EXPECT_EQ(Hex(*request->Data()), "08 02") << "Data keeps the encoding made at build time";
}

TEST_F(Dispatch, GeneratedMessagesOfTheGameCodeWorkEverywhere) {
  // The request and result templates must take protoc-generated classes just as they take the
  // SDK's own.
  auto payload = std::make_shared<::korvel::Sdk::StringValue>();
  payload->set_value("hello");
  std::shared_ptr<::korvel::Sdk::StringValue> echoed;
  std::vector<::korvel::Sdk::IntValue> listed;
  RequestCommand::Of(65538, payload)
      ->OnCallback([&](const ResponseResultPtr& r) { echoed = r->GetValue<::korvel::Sdk::StringValue>(); })
      ->Execute();
  ::korvel::Sdk::IntValue a, b;
  a.set_value(3);
  b.set_value(-4);
  // The elements are passed by value; -4 makes sure that a negative number survives the trip.
  RequestCommand::OfValueList(65538, std::vector<::korvel::Sdk::IntValue>{a, b})
      ->OnCallback([&](const ResponseResultPtr& r) { listed = r->ListValue<::korvel::Sdk::IntValue>(); })
      ->Execute();
  // Both requests are answered in this one call, and the callbacks fill the locals they captured
  // by reference.
  channel->Pump();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->value(), "hello");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].value(), -4);
  EXPECT_EQ(LogValue(*payload).DataText(), "{ \"value\": \"hello\" }");
}

TEST_F(Dispatch, AwaitingAGeneratedMessagePayload) {
  auto payload = std::make_shared<::korvel::Sdk::LongValue>();
  payload->set_value(1234567890123);
  // OfAwait sends the request itself, without a call to Execute. The payload may be given as a
  // shared pointer or, as in the next line, as a plain message.
  ResponseAwaitable shared = RequestCommand::OfAwait(65538, payload);
  ResponseAwaitable copied = RequestCommand::OfAwait(65538, *payload);
  channel->Pump();
  ASSERT_TRUE(shared.IsReady());
  ASSERT_TRUE(copied.IsReady());
  EXPECT_EQ(shared.Result()->GetValue<::korvel::Sdk::LongValue>()->value(), 1234567890123);
  EXPECT_EQ(copied.Result()->GetLong(), 1234567890123) << "the same bytes read as the SDK's own LongValue";
}

TEST_F(Dispatch, ErrorRepliesGoToTheErrorCallbackOrTheErrorLine) {
  channel->SetServer([](const ExternalMessage& request) {
    // The echo keeps the request's id, so the reply still finds its request although it now
    // carries an error.
    auto reply = LoopbackNetChannel::Echo(request);
    reply->SetResponseStatus(12);
    return reply;
  });
  int successes = 0;
  ResponseResultPtr failure;
  // Only the second request has no error callback, so just one line reaches the console. An error
  // that has its own callback is not printed as well.
  RequestCommand::Of(65538)
      ->OnCallback([&](const ResponseResultPtr&) { ++successes; })
      ->OnError([&](const ResponseResultPtr& r) { failure = r; })
      ->Execute();
  RequestCommand::Of(65538)->OnCallback([&](const ResponseResultPtr&) { ++successes; })->Execute();
  channel->Pump();
  EXPECT_EQ(successes, 0);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->GetResponseStatus(), 12);
  ASSERT_EQ(console->Texts().size(), 1u);
  EXPECT_EQ(console->Texts()[0], "[errorCode: 12] - [errorMessage: ...] - [cmd:1-2] - [1]");
}

TEST_F(Dispatch, HeartbeatRepliesGoToTheIdleOrErrorHook) {
  // A default envelope has command code 0, which marks a heartbeat.
  channel->Push(ExternalMessage());
  ExternalMessage kicked;
  // A status other than 0 sends the heartbeat to the error hook instead of the idle hook, so each
  // hook counts one.
  kicked.SetResponseStatus(-1007);
  channel->Push(kicked);
  channel->Pump();
  EXPECT_EQ(hooks->idles, 1);
  EXPECT_EQ(hooks->errors, 1);
  ASSERT_EQ(console->Texts().size(), 1u);
  EXPECT_EQ(console->Texts()[0], "[errorCode: -1007] - [errorMessage: ...] - [cmd:0-0] - [0]");
}

TEST_F(Dispatch, BroadcastsReachTheirListenerWhateverTheStatusAndTheLastListenerWins) {
  const std::int32_t cmd = CmdKit::Merge(3, 9);
  std::vector<std::string> calls;
  // Registering a second listener for the same command replaces this one, so "a" must not appear
  // in calls.
  ListenCommand::Of(cmd, [&](const ResponseResultPtr&) { calls.push_back("a"); });
  auto b = ListenCommand::Of(cmd, [&](const ResponseResultPtr& r) {
    calls.push_back(r->HasError() ? "b-error" : "b");
    // A result names either the request it answers or the listener it reached; here the request
    // side is null.
    EXPECT_EQ(r->RequestCommand, nullptr);
    ASSERT_NE(r->ListenCommand, nullptr);
    EXPECT_EQ(r->ListenCommand->CmdMerge(), cmd);
  });
  ExternalMessage broadcast;
  broadcast.SetCmdCode(1);
  broadcast.SetCmdMerge(cmd);
  channel->Push(broadcast);
  // The envelope is changed and pushed again before anything is pumped. The first delivery must
  // still read as "b", so Push has to keep the state at the time of the call.
  broadcast.SetResponseStatus(3);
  channel->Push(broadcast);
  // The status of 3 is still set, so the third call reports an error as well. The unusual command
  // code does not keep it from the listener.
  broadcast.SetCmdCode(7);
  channel->Push(broadcast);
  channel->Pump();
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "b-error", "b-error"}));
  EXPECT_THROW(ListenCommand::Of(cmd, nullptr), Korvel::ArgumentNullError);
}

TEST_F(Dispatch, APendingMessageIdBeatsAListener) {
  const std::int32_t cmd = CmdKit::Merge(3, 10);
  int heard = 0, answered = 0;
  ListenCommand::Of(cmd, [&](const ResponseResultPtr&) { ++heard; });
  // The request and the listener share a command, but the reply carries a pending message id, and
  // that is looked at first.
  RequestCommand::Of(cmd)->OnCallback([&](const ResponseResultPtr&) { ++answered; })->Execute();
  channel->Pump();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(heard, 0);
}

TEST_F(Dispatch, ExpiryRemovesTheEntrySilentlyAndALateReplyIsABroadcast) {
  const std::int32_t cmd = CmdKit::Merge(3, 11);
  // With an empty server function nothing answers, so the request stays pending until it expires.
  channel->SetServer({});
  int answered = 0, errored = 0, heard = 0;
  auto request = RequestCommand::Of(cmd)
                     ->OnCallback([&](const ResponseResultPtr&) { ++answered; })
                     ->OnError([&](const ResponseResultPtr&) { ++errored; })
                     ->Execute();
  KorvelSetting::RequestCommandTimeout = 10;  // later changes do not touch sent requests
  // The request keeps the limit that applied when it was sent: still pending after 2999, gone at
  // 3000. The new setting of 10 would have removed it long before.
  Advance(2999);
  EXPECT_TRUE(CommandManager::IsPending(request->MsgId()));
  Advance(1);
  EXPECT_FALSE(CommandManager::IsPending(request->MsgId()));
  // One more pass shows that no notice of the expiry is left waiting for a callback.
  RequestExpiry::DispatchTimeouts();
  EXPECT_EQ(answered + errored, 0);
  EXPECT_EQ(hooks->errors + hooks->requests + hooks->others + hooks->listens, 0);
  EXPECT_TRUE(console->values.empty());

  ListenCommand::Of(cmd, [&](const ResponseResultPtr&) { ++heard; });
  // The late reply is made by echoing the recorded frame, so it carries the original id. The entry
  // for it is gone, and the lookup moves on to the listener.
  channel->Push(*LoopbackNetChannel::Echo(ExternalMessage::Parser().ParseFrom(channel->Frames()[0])));
  channel->Pump();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(answered, 0);
}

TEST_F(Dispatch, NoTimeoutMeansTheEntryStays) {
  channel->SetServer({});
  KorvelSetting::RequestCommandTimeout = 0;
  auto kept = RequestCommand::Of(65538)->Execute();
  KorvelSetting::RequestCommandTimeout = -1;
  auto alsoKept = RequestCommand::Of(65538)->Execute();
  // Zero and negative limits both switch expiry off, so even a long wait removes nothing and no
  // timer is armed.
  Advance(1000000);
  EXPECT_TRUE(CommandManager::IsPending(kept->MsgId()));
  EXPECT_TRUE(CommandManager::IsPending(alsoKept->MsgId()));
  EXPECT_EQ(RequestExpiry::ArmedCount(), 0u);
}

TEST_F(Dispatch, StopwatchOnlyWhileStatisticsAreOn) {
  // The switch is read when a request is executed, so turning it on later affects only the next
  // one.
  KorvelSetting::EnableRequestCommandTimeStat = false;
  auto plain = RequestCommand::Of(65538)->Execute();
  EXPECT_FALSE(plain->Stopwatch.IsStarted());
  EXPECT_EQ(plain->CountTimeConsumer(), 0);
  KorvelSetting::EnableRequestCommandTimeStat = true;
  auto timed = RequestCommand::Of(65538)->Execute();
  ASSERT_TRUE(timed->Stopwatch.IsStarted());
  clock.Advance(std::chrono::milliseconds(42));
  EXPECT_EQ(timed->CountTimeConsumer(), 42);
  clock.Advance(std::chrono::milliseconds(5));
  // The first reading stops the measurement. The 5 ms that pass after it are not added, and later
  // calls repeat 42.
  EXPECT_EQ(timed->CountTimeConsumer(), 42);
}

TEST_F(Dispatch, WithoutAChannelSendingFailsAndRegistersNothing) {
  KorvelSetting::NetChannel.reset();
  const std::size_t before = CommandManager::PendingCount();
  auto request = RequestCommand::Of(65538);
  EXPECT_THROW(request->Execute(), Korvel::NullReferenceError);
  // The missing channel has to be noticed before the request is registered, or an entry would stay
  // behind that no reply can ever match.
  EXPECT_EQ(CommandManager::PendingCount(), before);
  EXPECT_FALSE(request->Stopwatch.IsStarted());
  KorvelSetting::NetChannel = channel;
  request->Execute();
  EXPECT_TRUE(channel->Frames().empty()) << "a request is written at most once, even after a failed write";
}

TEST_F(Dispatch, ABaseChannelThatOverridesNothingIsNotImplemented) {
  struct Bare : SimpleNetChannel {};
  auto bare = std::make_shared<Bare>();
  EXPECT_THROW(bare->Prepare(), Korvel::NotImplementedError);
  KorvelSetting::NetChannel = bare;
  // The channel's exception comes out of Execute unchanged.
  EXPECT_THROW(RequestCommand::Of(65538)->Execute(), Korvel::NotImplementedError);
}

TEST_F(Dispatch, AHookInstalledDuringDispatchServesTheNextEnvelope) {
  auto second = std::make_shared<CountingHooks>();
  struct Swapping : CountingHooks {
    std::shared_ptr<CountingHooks> next;
    void OnIdleCallback(const ExternalMessagePtr& m) override {
      // The setting changes while this hook is running. The envelope at hand stays with the old
      // hooks, and the next one must go to the new ones.
      KorvelSetting::ListenMessageCallback = next;
      // The qualified call goes straight to the counting version; an unqualified one would enter
      // this override again without end. Two calls for one envelope give the expected count of 2.
      CountingHooks::OnIdleCallback(m);
      CountingHooks::OnIdleCallback(m);
    }
  };
  auto swapping = std::make_shared<Swapping>();
  swapping->next = second;
  KorvelSetting::ListenMessageCallback = swapping;
  channel->Push(ExternalMessage());
  channel->Push(ExternalMessage());
  channel->Pump();
  EXPECT_EQ(swapping->idles, 2);
  EXPECT_EQ(second->idles, 1);
}

TEST_F(Dispatch, MessageIdsWrapAndStillMatch) {
  // The next id is the largest 32-bit value, and the one after it wraps to the smallest instead of
  // overflowing.
  KorvelSetting::MsgIdSeq = std::numeric_limits<std::int32_t>::max() - 1;
  auto last = RequestCommand::Of(65538);
  auto wrapped = RequestCommand::Of(65538);
  EXPECT_EQ(last->MsgId(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(wrapped->MsgId(), std::numeric_limits<std::int32_t>::min());
  int answered = 0;
  wrapped->OnCallback([&](const ResponseResultPtr& r) {
    ++answered;
    EXPECT_EQ(r->GetMsgId(), std::numeric_limits<std::int32_t>::min());
  });
  wrapped->Execute();
  // A negative id is widened to 64 bits before it is written, so it takes ten bytes rather than
  // five.
  EXPECT_EQ(Hex(channel->Frames().back()), "08 01 18 82 80 04 38 80 80 80 80 F8 FF FF FF FF 01");
  channel->Pump();
  EXPECT_EQ(answered, 1);
  // Counting simply goes on from the smallest value.
  EXPECT_EQ(RequestCommand::Of(1)->MsgId(), std::numeric_limits<std::int32_t>::min() + 1);
}

TEST_F(Dispatch, AReusedPendingIdKeepsTheEarlierRequest) {
  channel->SetServer({});
  KorvelSetting::MsgIdSeq = 500;
  auto first = RequestCommand::Of(65538)->Execute();
  KorvelSetting::MsgIdSeq = 500;  // as if the counter had wrapped all the way round
  // Sent under an id that is still waiting. Its frame goes out, but the entry stays with the first
  // request, which a reply with this id will therefore reach.
  auto second = RequestCommand::Of(65538)->Execute();
  EXPECT_EQ(first->MsgId(), second->MsgId());
  EXPECT_EQ(channel->Frames().size(), 2u);
  EXPECT_EQ(CommandManager::FindPending(first->MsgId()), first);
  EXPECT_EQ(RequestExpiry::ArmedCount(), 1u) << "the newcomer arms nothing that could take the other's entry";
}

TEST_F(Dispatch, BuildersThatCannotBuildTakeNoMessageId) {
  const std::int32_t before = KorvelSetting::MsgIdSeq.load();
  EXPECT_THROW(RequestCommand::Of(65538, std::shared_ptr<IntValue>()), Korvel::ArgumentNullError);
  // One null among good elements is enough to refuse the whole list.
  std::vector<std::shared_ptr<IntValue>> withNone{std::make_shared<IntValue>(1), nullptr};
  EXPECT_THROW(RequestCommand::OfValueList(65538, withNone), Korvel::ArgumentNullError);
  EXPECT_EQ(KorvelSetting::MsgIdSeq.load(), before);
  // The failed builders left no gap, because the payload is checked before an id is taken.
  EXPECT_EQ(RequestCommand::Of(65538)->MsgId(), before + 1);
}

// ---- results ---------------------------------------------------------------------------------

class Results : public Testing::FreshSdk {};

// Builds a reply that belongs to no request. std::nullopt leaves the data field unset, which is
// not the same as passing empty bytes.
ResponseResultPtr ResultWithData(std::optional<ByteString> data) {
  auto message = std::make_shared<ExternalMessage>();
  message->SetCmdCode(1);
  message->SetCmdMerge(65538);
  if (data) message->SetData(*data);
  return ResponseResult::Of(message, nullptr);
}

TEST_F(Results, AnAbsentPayloadReadsAsDefaults) {
  // Each getter gets a fresh result, since the first read settles the payload type and a different
  // getter would then throw.
  EXPECT_EQ(ResultWithData(std::nullopt)->GetInt(), 0);
  EXPECT_EQ(ResultWithData(std::nullopt)->GetLong(), 0);
  EXPECT_EQ(ResultWithData(std::nullopt)->GetString(), "");
  EXPECT_FALSE(ResultWithData(std::nullopt)->GetBool());
  EXPECT_TRUE(ResultWithData(std::nullopt)->ListInt().empty());
  EXPECT_TRUE(ResultWithData(std::nullopt)->ListLong().empty());
  EXPECT_TRUE(ResultWithData(std::nullopt)->ListString().empty());
  EXPECT_TRUE(ResultWithData(std::nullopt)->ListBool().empty());
  EXPECT_TRUE(ResultWithData(std::nullopt)->ListValue<IntValue>().empty());
  EXPECT_EQ(ResultWithData(std::nullopt)->GetValue<IntValueList>()->Values().size(), 0u);
}

TEST_F(Results, TheFirstGetterFixesThePayloadType) {
  // 9 is encoded as an IntValue, and GetInt caches the decoded message, so a getter for another
  // type is refused rather than decoding the bytes again.
  auto result = ResultWithData(IntValue(9).ToByteString());
  EXPECT_EQ(result->GetInt(), 9);
  EXPECT_EQ(result->GetInt(), 9);
  EXPECT_EQ(result->GetValue<IntValue>(), result->GetValue<IntValue>()) << "the very same cached message";
  EXPECT_THROW(result->GetLong(), Korvel::InvalidCastError);
  EXPECT_THROW(result->ListInt(), Korvel::InvalidCastError);
  EXPECT_EQ(result->GetInt(), 9) << "the cache keeps its message";
}

TEST_F(Results, ListGettersReturnTheCallersOwnList) {
  IntValueList list;
  list.Values() = {1, 2};
  auto result = ResultWithData(list.ToByteString());
  auto first = result->ListInt();
  // Changing the returned list must not reach the cached one, which the next call still reads.
  first.push_back(3);
  EXPECT_EQ(result->ListInt(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(Results, ListValueDecodesElementsAnewFromTheCachedList) {
  ByteValueList list;
  // Each element is an encoded message of its own. IntValue(0) encodes to no bytes but still
  // counts as an element.
  list.Values() = {IntValue(5).ToByteString(), IntValue(0).ToByteString()};
  auto result = ResultWithData(list.ToByteString());
  const auto ints = result->ListValue<IntValue>();
  // The cache holds the outer list, so asking for another element type is no cast error. Both
  // types read the bytes 08 0A as 5.
  const auto longs = result->ListValue<LongValue>();
  ASSERT_EQ(ints.size(), 2u);
  EXPECT_EQ(ints[0].Value(), 5);
  EXPECT_EQ(longs[0].Value(), 5);
  EXPECT_EQ(result->GetValue<ByteValueList>()->Values().size(), 2u);
  EXPECT_THROW(result->GetInt(), Korvel::InvalidCastError);
}

TEST_F(Results, ABadPayloadFailsAndLeavesTheCacheEmpty) {
  // A tag with no value after it, so decoding breaks off before a message can be cached.
  auto result = ResultWithData(ByteString::CopyFrom({0x08}));
  EXPECT_THROW(result->GetInt(), InvalidProtocolBufferError);
  EXPECT_THROW(result->GetLong(), InvalidProtocolBufferError) << "still undecided, so no cast error";
}

TEST_F(Results, StatusAndErrorTexts) {
  auto message = std::make_shared<ExternalMessage>();
  message->SetCmdCode(1);
  message->SetCmdMerge(65538);
  message->SetResponseStatus(-1007);
  auto result = ResponseResult::Of(message, nullptr);
  EXPECT_TRUE(result->HasError());
  EXPECT_FALSE(result->Success());
  // The text comes from the envelope if it has one, then from the title registered for the status,
  // and otherwise is "...".
  EXPECT_EQ(result->GetValidMsg(), "...");
  EXPECT_EQ(result->GetErrorInfo(), "[errorCode: -1007] - [errorMessage: ...] - [cmd:1-2] - [CmdCode: 1]");
  CmdKit::MappingErrorCode(-1007, "kicked");
  EXPECT_EQ(result->GetValidMsg(), "kicked");
  // An empty text counts as none, so the registered title still applies.
  message->SetValidMsg("");
  EXPECT_EQ(result->GetValidMsg(), "kicked");
  message->SetValidMsg("from server");
  EXPECT_EQ(result->GetValidMsg(), "from server");
  // A result may be made around a null message; it is the reads that throw.
  auto empty = ResponseResult::Of(nullptr, nullptr);
  EXPECT_THROW((void)empty->GetCmdMerge(), Korvel::NullReferenceError);
  EXPECT_THROW((void)empty->GetInt(), Korvel::NullReferenceError);
}

}  // namespace
}  // namespace Korvel::Sdk
