// The WebSocket net channel against the loopback game server. Pushed command numbers stay below
// 128 where a frame goes as text, so its bytes are valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConnectionFixture.h"
#include "LoopWatchdog.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/common/Errors.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/LongValue.h"

namespace Korvel::Runtime::Testing {
namespace {

using DevServer::GameRoutes;
using Korvel::Sdk::ExternalMessage;
using Korvel::Sdk::KorvelSetting;
using Korvel::WebSocket::ReadyState;
using Stats = DevServer::GameServer::Stats;

// Counts what the client SDK dispatch hands to the hooks.
class CountingHooks : public MyListenMessageCallback {
 public:
  // Keeps a copy of each message, so the tests can compare it later whatever becomes of the shared
  // one. The other hooks stay as inherited, which is why heartbeat replies still store the
  // server's time.
  void OnOtherCallback(const Korvel::Sdk::ExternalMessagePtr& message) override { others.push_back(*message); }
  std::vector<ExternalMessage> others;
};

// Subscribes to one channel before it is ever prepared, because a client raises only the
// subscribers present at its Prepare. The handlers just record; the tests run frames until the
// records show what they wait for.
class KorvelWebSocketTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    // Has to follow the base SetUp, which resets the SDK settings and would replace these hooks
    // and drop this channel.
    KorvelSetting::ListenMessageCallback = hooks;
    KorvelSetting::NetChannel = channel;
    channel->OnOpen += [this](Korvel::WebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) { ++opens; };
    channel->OnClose +=
        [this](Korvel::WebSocket::Client&, const Korvel::WebSocket::CloseEventArgs& e) { closes.push_back(e.code); };
    channel->OnMessage += [this](const Korvel::Sdk::ExternalMessagePtr& message) {
      // The client SDK has dispatched it already.
      seenByHooksFirst.push_back(!hooks->others.empty() && hooks->others.back() == *message);
      messages.push_back(*message);
    };
  }
  void TearDown() override {
    // Both the global and the fixture's own reference go before the base TearDown destroys the
    // server, and while the members the handlers write to still exist.
    KorvelSetting::NetChannel.reset();
    channel.reset();
    ConnectionFixture::TearDown();
  }

  // Connects and waits for both ends, since the client's open event and the server's counters
  // change independently. On a second call `opens` goes from 1 to 2, then the server must show two
  // tokens but one open connection, so the replaced client is gone by the time this returns. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void OpenWith(const std::string& token) {
    const int before = opens;
    KorvelSetting::Url = server->Url(token);
    KorvelSetting::StartNet();
    ASSERT_TRUE(RunUntil([&] { return opens == before + 1; }));
    ASSERT_TRUE(ServerSees([&](const Stats& s) { return s.open == 1 && static_cast<int>(s.tokens.size()) == opens; }));
  }
  static std::vector<std::uint8_t> Encode(const ExternalMessage& message) { return message.ToByteArray(); }
  // The command code must not be zero: a message with the default code is taken as a heartbeat
  // reply and goes to another hook.
  static ExternalMessage Push(std::int32_t merge) {
    ExternalMessage push;
    push.SetCmdCode(1);
    push.SetCmdMerge(merge);
    return push;
  }

  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  // Prepare throws on a channel that no shared_ptr owns, so this cannot be a plain member.
  std::shared_ptr<KorvelWebSocket> channel = std::make_shared<KorvelWebSocket>();
  int opens = 0;
  std::vector<std::uint16_t> closes;
  std::vector<ExternalMessage> messages;
  // One entry per message event: true when the newest message the hooks recorded equals the one
  // being raised.
  std::vector<bool> seenByHooksFirst;
};

TEST_F(KorvelWebSocketTest, TextAndBinaryFramesAreEnvelopesDispatchedBeforeTheMessageEvent) {
  OpenWith("a");
  server->SendRaw(Encode(Push(101)), /*text=*/true);
  server->SendRaw(Encode(Push(102)), /*text=*/false);
  ASSERT_TRUE(RunUntil([&] { return messages.size() == 2; }));
  EXPECT_EQ(messages[0].CmdMerge(), 101);
  EXPECT_EQ(messages[1].CmdMerge(), 102);
  EXPECT_EQ(seenByHooksFirst, (std::vector<bool>{true, true}));
}

// A frame loop run event driven sleeps between frames with nothing scheduled; each event the
// connection queues wakes it, so the open and a pushed frame are dispatched without polling.
TEST_F(KorvelWebSocketTest, AnEventDrivenFrameLoopWakesForEachQueuedEvent) {
  KorvelSetting::Url = server->Url("a");
  KorvelSetting::StartNet();
  {
    // Without a wake the loop would sleep for good. The watchdog then makes the player quit after
    // 20 seconds, which the HasQuit check below turns into a failure.
    Korvel::Testing::LoopWatchdog watchdog(std::chrono::seconds(20));
    Engine::Player::Run({.frameRate = 0, .stop = [&] { return opens == 1; }});
    ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1; }));
    server->SendRaw(Encode(Push(104)));
    Engine::Player::Run({.frameRate = 0, .stop = [&] { return messages.size() == 1; }});
  }
  EXPECT_FALSE(Engine::Player::HasQuit()) << "a queued event did not wake the loop";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].CmdMerge(), 104);
}

TEST_F(KorvelWebSocketTest, ZeroByteFrameIsAHeartbeatReplyThatStoresTimeZero) {
  OpenWith("a");
  // A non-zero start value makes the stored zero visible. No bytes at all parse as a message with
  // every field at its default, which is what a heartbeat reply without data looks like.
  ClientManager::CurrentTimeMillis = 5;
  server->SendRaw({});
  ASSERT_TRUE(RunUntil([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0], ExternalMessage{});
  EXPECT_EQ(ClientManager::CurrentTimeMillis.load(), 0);
}

TEST_F(KorvelWebSocketTest, FailingFramesDispatchNothingAndLaterFramesArrive) {
  OpenWith("a");
  ClientManager::CurrentTimeMillis = 5;
  ExternalMessage badReply;  // a heartbeat reply whose data is not a LongValue: the hook fails
  // A lone 0xFF announces a further varint byte that never comes, so the envelope parses but its
  // data does not.
  badReply.SetData(Korvel::Sdk::ByteString::CopyFrom("\xFF", 1));
  server->SendRaw(Encode(badReply));
  server->SendGarbage();
  server->SendRaw(Encode(Push(103)));
  // The good frame was sent last on the same connection, so its arrival shows that both bad ones
  // have been dealt with. They leave one logged exception each, the time stays 5, and the
  // connection survives.
  ASSERT_TRUE(RunUntil([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0].CmdMerge(), 103);
  EXPECT_EQ(ClientManager::CurrentTimeMillis.load(), 5);
  EXPECT_EQ(Messages(Engine::LogType::Exception).size(), 2U);
  EXPECT_EQ(channel->Socket()->State(), ReadyState::Open);
}

TEST_F(KorvelWebSocketTest, EachPrepareDialsTheCurrentAddressAndRetiresTheClientItReplaces) {
  OpenWith("first");
  const auto firstClient = channel->Socket();
  OpenWith("second");
  EXPECT_NE(channel->Socket(), firstClient);
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(*channel->Url(), server->Url("second"));
  // The replaced client was closed (code 1000) and its close never reached the subscribers.
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1 && s.open == 1; }));
  EXPECT_EQ(server->Snapshot().lastPeerCloseCode, 1000);
  // Gives a stray close event a few frames to surface before its absence is checked.
  Engine::Player::RunFrames(5);
  EXPECT_TRUE(closes.empty());
  EXPECT_EQ(channel->Socket()->State(), ReadyState::Open);
}

TEST_F(KorvelWebSocketTest, AnAddressTheOwnerSetIsTheOneDialled) {
  // An address set on the channel outranks the setting. OpenWith still works here because it
  // counts the tokens the server saw and does not compare them, so "owner" arrives twice although
  // the setting names others.
  channel->SetUrl(server->Url("owner"));
  OpenWith("setting");  // KorvelSetting::Url names another token
  OpenWith("setting again");
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{"owner", "owner"}));
  EXPECT_EQ(*channel->Url(), server->Url("owner"));
  channel->SetUrl(std::nullopt);  // back to the address of each connect
  OpenWith("third");
  EXPECT_EQ(server->Snapshot().tokens.back(), "third");
  EXPECT_EQ(*channel->Url(), server->Url("third"));
}

TEST_F(KorvelWebSocketTest, ReplacingAConnectingClientSilencesIt) {
  // Holding the handshakes keeps the client in the connecting state for as long as the test needs,
  // with no race against a fast loopback connect.
  server->SetHoldHandshakes(true);
  KorvelSetting::Url = server->Url("held");
  channel->Prepare();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.held == 1; }));
  KorvelSetting::Url = server->Url("next");
  channel->Prepare();  // the held client is dropped while connecting
  // The count still includes the dropped client's handshake, hence 2. Both are released together
  // below, which is when a client that had not been silenced would raise a second open.
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.held == 2; }));
  server->SetHoldHandshakes(false);
  ASSERT_TRUE(RunUntil([&] { return opens == 1; }));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1; }));
  Engine::Player::RunFrames(5);
  EXPECT_EQ(opens, 1);  // only the current client's open
  EXPECT_TRUE(closes.empty());
  EXPECT_EQ(channel->Socket()->State(), ReadyState::Open);
}

TEST_F(KorvelWebSocketTest, SubscribersAtPrepareAreTheOnesTheClientRaises) {
  int late = 0;
  KorvelSetting::Url = server->Url("a");
  channel->Prepare();
  // Added after Prepare, so the first client's open passes it by. OpenWith prepares a new client,
  // which picks it up and raises it once.
  channel->OnOpen += [&](Korvel::WebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) { ++late; };
  ASSERT_TRUE(RunUntil([&] { return opens == 1; }));
  EXPECT_EQ(late, 0);
  OpenWith("b");
  EXPECT_EQ(late, 1);
}

TEST_F(KorvelWebSocketTest, SendsOnlyWhileOpen) {
  const std::vector<std::uint8_t> request = Encode(Push(GameRoutes::Echo));
  channel->WriteAndFlush(request);  // no client yet: dropped
  server->SetHoldHandshakes(true);
  KorvelSetting::Url = server->Url("a");
  channel->Prepare();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.held == 1; }));
  channel->WriteAndFlush(request);  // connecting: dropped
  server->SetHoldHandshakes(false);
  ASSERT_TRUE(RunUntil([&] { return opens == 1; }));
  channel->WriteAndFlush(request);
  ASSERT_TRUE(RunUntil([&] { return messages.size() == 1; }));  // the one echo
  // A request written too early is lost, not queued: had the two writes before the open been kept,
  // the server would count 3 here.
  EXPECT_EQ(server->Snapshot().requests, 1);
  channel->Socket()->Close();
  // Close has only begun the closing handshake, and no frame has run since, so this write falls
  // between Close and the close event.
  channel->WriteAndFlush(request);  // closing: dropped
  ASSERT_TRUE(RunUntil([&] { return closes.size() == 1; }));
  EXPECT_EQ(closes[0], 1000);
  EXPECT_EQ(server->Snapshot().requests, 1);
}

TEST_F(KorvelWebSocketTest, FailedAttemptRaisesErrorThenClose1006) {
  std::vector<std::string> order;
  // These handlers join the fixture's own and must be in place before Prepare. The shared list
  // captures the order across the two events.
  channel->OnError +=
      [&](Korvel::WebSocket::Client&, const Korvel::WebSocket::ErrorEventArgs&) { order.push_back("error"); };
  channel->OnClose +=
      [&](Korvel::WebSocket::Client&, const Korvel::WebSocket::CloseEventArgs&) { order.push_back("close"); };
  server->SetRefuseConnections(true);
  KorvelSetting::Url = server->Url("a");
  channel->Prepare();
  ASSERT_TRUE(RunUntil([&] { return closes.size() == 1; }));
  EXPECT_EQ(order, (std::vector<std::string>{"error", "close"}));
  // 1006 is the code WebSocket reserves for a connection that ended without a close frame; it is
  // never sent over the wire.
  EXPECT_EQ(closes[0], 1006);
}

TEST_F(KorvelWebSocketTest, ChannelMustBeSharedOwned) {
  KorvelWebSocket loose;
  // The refusal comes before any client is made, so Socket() is still null afterwards.
  EXPECT_THROW(loose.Prepare(), Korvel::InvalidOperationError);
  EXPECT_EQ(loose.Socket(), nullptr);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
