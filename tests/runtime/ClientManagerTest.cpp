// The connection manager against the loopback game server, over real sockets. Time is the test's:
// frames take none, so every heartbeat and time-out happens when the test moves the clock.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ClosedPort.h"
#include "ConnectionFixture.h"
#include "HostileServer.h"
#include "LoopWatchdog.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/engine/Application.h"
#include "korvel/sdk/BoolValue.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/LongValue.h"
#include "korvel/sdk/ResponseResult.h"

namespace Korvel::Runtime::Testing {
namespace {

using DevServer::GameRoutes;
using Stats = DevServer::GameServer::Stats;
using namespace std::chrono_literals;

constexpr const char* kToken = "secret tok&en/é";  // needs percent-encoding

class ClientManagerTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    manager = Engine::GameObject::Create("net")->AddComponent<ClientManager>();
    manager->ipType = IpType::LocalTest;
    manager->scheme = "ws";
    manager->ip = "127.0.0.1";
    manager->port = server->Port();
    manager->reconnection += [this] { ++reconnections; };
    manager->socketColsed += [this](std::int32_t code) { closedCodes.push_back(code); };
    Engine::Player::RunFrames(1);  // Start: settings and the channel
    ASSERT_NE(manager->Channel(), nullptr);
    manager->Channel()->OnMessage +=
        [this](const Korvel::Sdk::ExternalMessagePtr& message) { received.push_back(*message); };
  }
  void TearDown() override {
    for (const auto& line : lines) EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
    manager.reset();
    ConnectionFixture::TearDown();
  }

  // The longest an attempt waits for its turn after one connection that ended at once.
  static constexpr std::chrono::milliseconds kShortLivedTurn{2'000};

  // Connects with a callback and waits for its answer; `turn` is the time let pass meanwhile, for
  // an attempt that waits for its turn.
  std::optional<bool> ConnectAndWait(const std::string& token = kToken, std::chrono::milliseconds turn = {}) {
    std::optional<bool> answer;
    manager->Connect(token, [&answer](bool ok) { answer = ok; });
    if (turn.count() > 0) Tick(turn);
    RunUntil([&] { return answer.has_value(); });
    return answer;
  }
  // Connects and waits until the server has its side of the connection too.
  void Open(const std::string& token = kToken, std::chrono::milliseconds turn = {}) {
    const int before = server->Snapshot().accepted;
    ASSERT_EQ(ConnectAndWait(token, turn), true);
    ASSERT_TRUE(ServerSees([&](const Stats& s) { return s.accepted == before + 1 && s.open == 1; }));
  }
  // Waits (with a deadline) until the client's state reads closed, which its I/O side sets before
  // a frame raises its close event; returns the state.
  static Korvel::WebSocket::ReadyState WaitUntilClosed(const Korvel::WebSocket::Client& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.State() != Korvel::WebSocket::ReadyState::Closed && std::chrono::steady_clock::now() < deadline) {
      client.WaitForEvents(std::chrono::milliseconds(10));
    }
    return client.State();
  }
  // Waits until the first heartbeat reply has stored the server time.
  void WaitForServerTime() {
    ASSERT_TRUE(RunUntil([] { return ClientManager::CurrentTimeMillis.load() != 0; }));
  }
  // A round trip on the connection: whatever the client sent before has reached the server.
  void Barrier() {
    static std::int32_t nextId = 1'000'000;
    const std::int32_t id = ++nextId;
    Korvel::Sdk::ExternalMessage echo;
    echo.SetCmdCode(1);
    echo.SetCmdMerge(GameRoutes::Echo);
    echo.SetMsgId(id);
    Korvel::Sdk::KorvelSetting::NetChannel->WriteAndFlush(echo);
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& message : received) {
        if (message.MsgId() == id) return true;
      }
      return false;
    }));
  }
  std::int64_t Heartbeats() const { return server->Snapshot().heartbeats; }
  // Stops heartbeat replies and moves the clock a second at a time until the manager gives up
  // the connection (its client closing) or `limit` passes.
  int SecondsUntilTimeOut(int limit = 40) {
    for (int second = 1; second <= limit; ++second) {
      Tick(1s);
      auto client = manager->Socket();
      if (!client || client->State() != Korvel::WebSocket::ReadyState::Open) return second;
    }
    return -1;
  }

  // Runs frames until `condition` holds, waiting on the current client's events in between:
  // for what the I/O side does in its own time (a close time limit), with a deadline as a net.
  bool RunUntilEvent(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Engine::Player::RunFrames(1);
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (auto client = manager->Socket()) client->WaitForEvents(std::chrono::milliseconds(20));
    }
  }

  std::shared_ptr<ClientManager> manager;
  std::vector<std::int32_t> closedCodes;
  int reconnections = 0;
  std::vector<Korvel::Sdk::ExternalMessage> received;
};

TEST_F(ClientManagerTest, StartConfiguresTheSdkAndInstallsOneChannel) {
  using Korvel::Sdk::KorvelSetting;
  EXPECT_EQ(KorvelSetting::NetChannel, manager->Channel());
  EXPECT_EQ(KorvelSetting::RequestCommandTimeout, 6000);
  EXPECT_FALSE(KorvelSetting::EnableDevMode);
  EXPECT_NE(std::dynamic_pointer_cast<MyListenMessageCallback>(KorvelSetting::ListenMessageCallback), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<MyGameConsole>(KorvelSetting::GameGameConsole), nullptr);
  EXPECT_EQ(manager->Socket(), nullptr);  // no client before the first connect
  EXPECT_FALSE(manager->ConnectState());
}

TEST_F(ClientManagerTest, ConnectOpensWithTheEncodedTokenAnswersTrueAndBeatsAtOnce) {
  Open();
  EXPECT_TRUE(manager->ConnectState());
  EXPECT_EQ(server->Snapshot().tokens, std::vector<std::string>{kToken});
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::Url,
            "ws://127.0.0.1:" + std::to_string(server->Port()) + "/websocket?token=secret%20tok%26en%2F%C3%A9");
  EXPECT_EQ(Messages(Engine::LogType::Log), std::vector<std::string>{"连接成功!"});
  // The first heartbeat leaves without delay; its reply carries the server time.
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 1; }));
  WaitForServerTime();
  EXPECT_EQ(ClientManager::CurrentTimeMillis.load(), clock.UnixMillis());
  EXPECT_EQ(reconnections, 0);
  EXPECT_TRUE(closedCodes.empty());
}

TEST_F(ClientManagerTest, HeartbeatEverySecondFromTheOpen) {
  Open();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 1; }));
  for (std::int64_t expected = 2; expected <= 4; ++expected) {
    Tick(500ms);
    Barrier();
    EXPECT_EQ(Heartbeats(), expected - 1) << "half a second on";
    Tick(500ms);
    Barrier();
    EXPECT_EQ(Heartbeats(), expected) << "a whole second on";
  }
}

TEST_F(ClientManagerTest, FailedAttemptAnswersFalseAndRaisesNothing) {
  manager->port = Korvel::Testing::ClosedLoopbackPort();
  EXPECT_EQ(ConnectAndWait(), false);
  EXPECT_FALSE(manager->ConnectState());
  EXPECT_TRUE(closedCodes.empty());
  // The attempt is over: the next connect is accepted (no "Already connecting..."), waits until a
  // second after the last attempt, and the same failure without a callback gives the connection
  // up with 1002.
  for (std::size_t failures = 1; failures <= 2; ++failures) {
    const auto before = manager->Socket();
    manager->Connect();
    Tick(999ms);
    EXPECT_EQ(manager->Socket(), before) << "not yet a second after the last attempt";
    Tick(1ms);
    EXPECT_NE(manager->Socket(), before);
    RunUntil([&] { return closedCodes.size() == failures; });
  }
  EXPECT_EQ(closedCodes, (std::vector<std::int32_t>{1002, 1002}));
  EXPECT_TRUE(Messages(Engine::LogType::Warning).empty());
}

TEST_F(ClientManagerTest, TimeOutClosesAndOneReconnectRaisesReconnection) {
  Open();
  WaitForServerTime();
  server->SetAnswerHeartbeats(false);
  EXPECT_EQ(SecondsUntilTimeOut(), 21);
  // The timed-out client's close starts the reconnect with the stored token, no callback.
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
  EXPECT_TRUE(manager->ConnectState());
  EXPECT_TRUE(closedCodes.empty());
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.accepted == 2 && s.open == 1; }));
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{kToken, kToken}));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1; }));
  EXPECT_EQ(server->Snapshot().lastPeerCloseCode, 1000);  // the client closed the timed-out one
  EXPECT_EQ(Messages(Engine::LogType::Log), (std::vector<std::string>{"连接成功!", "连接成功!"}));
  // The server time was reset by the reconnect; with no reply on the new connection its silence
  // counts from the open.
  EXPECT_EQ(SecondsUntilTimeOut(30), 21);
}

TEST_F(ClientManagerTest, SpentBudgetGivesUpWith1002) {
  struct Case {
    std::int32_t retryCount;
    int expectedReconnectAttempts;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.retryCount);
    manager->retryCount = c.retryCount;
    closedCodes.clear();
    server->SetAnswerHeartbeats(true);
    server->SetRefuseConnections(false);
    ClientManager::CurrentTimeMillis = 0;
    Tick(1s);  // a second after the last attempt
    const int acceptedBefore = server->Snapshot().accepted;
    const int refusedBefore = server->Snapshot().refused;
    Open();
    WaitForServerTime();
    server->SetAnswerHeartbeats(false);
    server->SetRefuseConnections(true);  // every reconnect fails
    EXPECT_EQ(SecondsUntilTimeOut(), 21);
    ASSERT_TRUE(RunUntil([&] { return !closedCodes.empty(); }));
    EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
    EXPECT_EQ(server->Snapshot().accepted, acceptedBefore + 1);
    EXPECT_EQ(server->Snapshot().refused, refusedBefore + c.expectedReconnectAttempts);
    EXPECT_FALSE(manager->ConnectState());
    EXPECT_EQ(reconnections, 0);
  }
  // After the give-up the time-out mark stays: a manual connect that opens raises `reconnection`.
  server->SetRefuseConnections(false);
  manager->Connect();
  Tick(1s);
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
}

TEST_F(ClientManagerTest, TimeOutComesOnceTheSilenceReachesTheWholeSecondAfterHeartCheckTime) {
  Open();
  WaitForServerTime();
  server->SetAnswerHeartbeats(false);
  Barrier();  // the last frame from the server has arrived: its silence starts now
  const std::int64_t beats = Heartbeats();
  const std::int64_t serverTime = ClientManager::CurrentTimeMillis.load();
  constexpr std::int64_t kDay = 24 * 3600 * 1000;
  struct Case {
    std::chrono::milliseconds silence;
    std::int64_t deviceClock;  // set by hand meanwhile, far from the server's either way
    bool timesOut;
  };
  const auto start = clock.SteadyNow();
  for (const Case c : {Case{20'999ms, serverTime + kDay, false}, Case{21'000ms, serverTime - kDay, true}}) {
    clock.Advance(c.silence - std::chrono::duration_cast<std::chrono::milliseconds>(clock.SteadyNow() - start));
    clock.SetUnixMillis(c.deviceClock);
    manager->IdleTimer();
    const bool open = manager->Socket()->State() == Korvel::WebSocket::ReadyState::Open;
    EXPECT_EQ(open, !c.timesOut) << c.silence.count();
  }
  // The run that did not time out beat; the one that did closed the client instead.
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1; }));
  EXPECT_EQ(Heartbeats(), beats + 1);
  // The timed-out client's close reconnects once.
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
}

// How far the server's clock is from the device's wall clock (positive: the device's is behind)
// changes nothing: the time-out measures the server's silence on the device's monotonic clock.
class ClockSkewTest : public ClientManagerTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(ClockSkewTest, AnAnsweringServerIsKeptAndASilentOneTimedOutAfterHeartCheckTime) {
  server->SetClockShift(GetParam());
  Open();
  for (int second = 1; second <= 30; ++second) {
    Tick(1s);
    const std::int64_t expected = server->ServerTimeMillis();
    ASSERT_TRUE(RunUntil([&] { return ClientManager::CurrentTimeMillis.load() == expected; })) << second;
    ASSERT_EQ(manager->Socket()->State(), Korvel::WebSocket::ReadyState::Open) << second;
    ASSERT_EQ(reconnections, 0) << second;  // the same connection all along
  }
  EXPECT_EQ(ClientManager::CurrentTimeMillis.load(), clock.UnixMillis() + GetParam().count());
  server->SetAnswerHeartbeats(false);
  EXPECT_EQ(SecondsUntilTimeOut(), 21);
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
  EXPECT_TRUE(closedCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Skews, ClockSkewTest,
                         ::testing::Values(0ms, 60'000ms, -60'000ms, std::chrono::milliseconds(-24 * 3600 * 1000)),
                         [](const auto& info) {
                           const auto skew = info.param.count();
                           return skew == 0 ? std::string("Same") : (skew > 0 ? "DeviceBehindBy" : "DeviceAheadBy") +
                                                                       std::to_string(skew < 0 ? -skew : skew) + "ms";
                         });

TEST_F(ClientManagerTest, KickRaises1004OnceClosesAndRefusesLaterConnects) {
  Open();
  server->Kick();
  server->Kick();  // a second -1007 envelope raises nothing more
  ASSERT_TRUE(RunUntil([&] { return !closedCodes.empty(); }));
  ASSERT_TRUE(RunUntil([&] { return !manager->ConnectState(); }));  // the client closed itself
  Engine::Player::RunFrames(3);
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1004});
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1; }));
  EXPECT_EQ(server->Snapshot().lastPeerCloseCode, 1000);
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
  manager->Connect(kToken, [](bool) { ADD_FAILURE() << "refused connects call nothing"; });
  EXPECT_EQ(Messages(Engine::LogType::Warning),
            std::vector<std::string>{"连接已被标记为主动关闭或被服务器关闭，忽略 Connect 调用"});
  EXPECT_EQ(server->Snapshot().accepted, 1);
}

TEST_F(ClientManagerTest, ClientCloseRaisesNothingAndRefusesLaterConnects) {
  Open();
  manager->CloseConnect();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1 && s.open == 0; }));
  EXPECT_EQ(server->Snapshot().lastPeerCloseCode, 1000);
  EXPECT_EQ(server->Snapshot().lastPeerCloseReason, "Normal Closure");
  ASSERT_TRUE(RunUntil([&] { return !manager->ConnectState(); }));
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
  manager->Connect();
  manager->Connect("another");
  EXPECT_EQ(Messages(Engine::LogType::Warning).size(), 2U);
  EXPECT_TRUE(closedCodes.empty());
}

TEST_F(ClientManagerTest, QuitWithTheConnectionOpenClosesAndRefusesLaterConnects) {
  Open();
  Engine::Application::Quit();
  Engine::Player::RunFrames(1);  // quit callbacks run at the end of the frame
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.peerCloses == 1; }));
  manager->Connect();
  EXPECT_EQ(Messages(Engine::LogType::Warning),
            std::vector<std::string>{"连接已被标记为主动关闭或被服务器关闭，忽略 Connect 调用"});
}

TEST_F(ClientManagerTest, RefusalsInOrderWithOneLineEach) {
  manager->Connect("", [](bool) { ADD_FAILURE(); });
  EXPECT_EQ(Messages(Engine::LogType::Error), std::vector<std::string>{"connect fail token is null"});
  std::optional<bool> first;
  manager->Connect(kToken, [&](bool ok) { first = ok; });
  manager->Connect("second", [](bool) { ADD_FAILURE() << "a refused connect keeps the first callback"; });
  EXPECT_EQ(Messages(Engine::LogType::Warning), std::vector<std::string>{"Already connecting..."});
  ASSERT_TRUE(RunUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first, true);
  manager->Connect("third");
  EXPECT_EQ(Messages(Engine::LogType::Warning),
            (std::vector<std::string>{"Already connecting...", "连接已打开，无需重复连接"}));
  // Once asked to close the client is closing, not open: the client-close mark refuses.
  manager->CloseConnect();
  manager->Connect("fourth");
  EXPECT_EQ(Messages(Engine::LogType::Warning).back(), "连接已被标记为主动关闭或被服务器关闭，忽略 Connect 调用");
  // The server registers a connection once its handshake answer is written: count it first.
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.accepted == 1 && s.open == 0; }));
  EXPECT_EQ(server->Snapshot().tokens, std::vector<std::string>{kToken});
}

TEST_F(ClientManagerTest, EmptyTokenBeforeStartCreatesNoChannelAndAnEarlyConnectDoes) {
  ResetSdkSettings();
  Engine::Object::DestroyImmediate(manager->gameObject());                          // else the new one is a duplicate
  auto early = Engine::GameObject::Create("early")->AddComponent<ClientManager>();  // not started yet
  early->ipType = IpType::LocalTest;
  early->port = server->Port();
  early->Connect("");
  EXPECT_EQ(early->Channel(), nullptr);
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::NetChannel, nullptr);
  std::optional<bool> answer;
  early->Connect(kToken, [&](bool ok) { answer = ok; });
  const auto channel = early->Channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::NetChannel, channel);
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::RequestCommandTimeout, 3000);  // the settings as they stood
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, true);
  EXPECT_EQ(early->Channel(), channel);  // the start callback found it in place
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::RequestCommandTimeout, 6000);
}

TEST_F(ClientManagerTest, LossByTheServerRaises1002AndTheNextConnectDialsItsOwnToken) {
  Open("first secret");
  server->CloseAll(4000, "bye");
  ASSERT_TRUE(RunUntil([&] { return !closedCodes.empty(); }));
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
  Open("second secret", kShortLivedTurn);
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{"first secret", "second secret"}));
}

TEST_F(ClientManagerTest, CloseOtherThan1006LeavesTheCallbackUnansweredAndRaises1002) {
  // Held handshakes keep the attempt connecting until the server lets go and closes it.
  server->SetHoldHandshakes(true);
  std::optional<bool> answer;
  manager->Connect(kToken, [&](bool ok) { answer = ok; });
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.held == 1; }));
  server->SetHoldHandshakes(false);
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  ASSERT_EQ(answer, true);
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1; }));
  // While open a new callback cannot be stored; a server close with 4001 raises 1002.
  server->CloseAll(4001);
  ASSERT_TRUE(RunUntil([&] { return !closedCodes.empty(); }));
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
}

TEST_F(ClientManagerTest, GarbageFrameIsLoggedAndLaterFramesStillArrive) {
  Open();
  WaitForServerTime();
  received.clear();
  server->SendGarbage();
  server->Broadcast(GameRoutes::BroadcastPush, {0x08, 0x02});
  ASSERT_TRUE(RunUntil([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1U);  // the garbage raised nothing
  EXPECT_EQ(received[0].CmdMerge(), GameRoutes::BroadcastPush);
  EXPECT_EQ(Messages(Engine::LogType::Exception).size(), 1U);
  EXPECT_TRUE(manager->ConnectState());
  Barrier();
}

TEST_F(ClientManagerTest, DiagnosticLinesWhenSwitchedOn) {
  manager->SetOpenStateLog(true);
  Open();
  WaitForServerTime();
  const std::string heartTime = std::to_string(ClientManager::CurrentTimeMillis.load());
  Tick(1s);
  EXPECT_TRUE(Logged("heartTime" + heartTime + " socketStateOpen state:False"));
  manager->CloseConnect();
  ASSERT_TRUE(RunUntil([&] { return !manager->ConnectState(); }));
  EXPECT_TRUE(Logged("关闭连接:超时状态:False 心跳时间:" + std::to_string(ClientManager::CurrentTimeMillis.load())));
}

TEST_F(ClientManagerTest, ErrorWhileOpenStopsTheHeartbeatUntilTheCloseRaises1002) {
  manager->SetOpenStateLog(true);
  Open();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 1; }));
  server.reset();  // the peer vanishes without a close handshake: error, then close 1006
  ASSERT_TRUE(RunUntil([&] { return !closedCodes.empty(); }));
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
}

TEST_F(ClientManagerTest, ClosedClientFoundByTheHeartbeatReconnectsAndItsLateCloseActsOnNothing) {
  Open();
  server->CloseAll(4000);
  // The client's state reads closed before its close event is raised (no frame has run).
  const auto old = manager->Socket();
  ASSERT_EQ(WaitUntilClosed(*old), Korvel::WebSocket::ReadyState::Closed);
  manager->IdleTimer();  // marks the time-out and connects again with the stored token
  EXPECT_EQ(manager->Socket(), old) << "the connection ended at once: the attempt waits for its turn";
  Tick(kShortLivedTurn);
  EXPECT_NE(manager->Socket(), old);
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
  Engine::Player::RunFrames(5);
  // The replaced client's close never reached the manager: no 1002, and the new connection stays.
  EXPECT_TRUE(closedCodes.empty());
  EXPECT_TRUE(manager->ConnectState());
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.accepted == 2; }));
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{kToken, kToken}));
}

// A server that completes the handshake and then reads nothing and answers nothing, not even the
// client's close; optionally it first sends one heartbeat reply holding `serverTime`.
class SilentServerTest : public ClientManagerTest {
 protected:
  void SetUp() override {
    ClientManagerTest::SetUp();
    DeploymentSettings::Set(SettingKeys::WebSocketCloseTimeout, 100);
  }
  void TearDown() override {
    DeploymentSettings::Set(SettingKeys::WebSocketCloseTimeout, nullptr);
    ClientManagerTest::TearDown();
  }
  static std::vector<std::uint8_t> HeartbeatReply(std::int64_t serverTime) {
    Korvel::Sdk::ExternalMessage reply;
    reply.SetData(Korvel::Sdk::ByteString::CopyFrom(Korvel::Sdk::LongValue(serverTime).ToByteArray()));
    const std::vector<std::uint8_t> envelope = reply.ToByteArray();
    std::vector<std::uint8_t> frame{0x82, static_cast<std::uint8_t>(envelope.size())};
    frame.insert(frame.end(), envelope.begin(), envelope.end());
    return frame;
  }
};

TEST_F(SilentServerTest, AServerThatNeverAnswersIsTimedOutFromTheOpenAndReconnectedWithinSeconds) {
  Korvel::Testing::HostileServer silent({}, Korvel::Testing::HostileServer::After::Silence);
  manager->port = silent.Port();
  ASSERT_EQ(ConnectAndWait(), true);
  EXPECT_EQ(ClientManager::CurrentTimeMillis.load(), 0);
  EXPECT_EQ(SecondsUntilTimeOut(), 21);  // the same threshold as after a reply
  // The timed-out client's close ends within its time limit, and the reconnect follows it.
  ASSERT_TRUE(RunUntilEvent([&] { return reconnections == 1; }));
  // The server counts a handshake once its answer is written: the client may have opened first.
  EXPECT_TRUE(silent.WaitUntil([](const auto& stats) { return stats.handshaken == 2; }, std::chrono::seconds(10)));
  EXPECT_TRUE(closedCodes.empty());
  EXPECT_TRUE(manager->ConnectState());
}

TEST_F(SilentServerTest, AServerThatFallsSilentAfterAReplyIsReconnectedWithinSecondsOfTheTimeOut) {
  Korvel::Testing::HostileServer silent(HeartbeatReply(clock.UnixMillis()),
                                        Korvel::Testing::HostileServer::After::Silence);
  manager->port = silent.Port();
  ASSERT_EQ(ConnectAndWait(), true);
  WaitForServerTime();
  EXPECT_EQ(SecondsUntilTimeOut(), 21);
  ASSERT_TRUE(RunUntilEvent([&] { return reconnections == 1; }));
  // The server counts a handshake once its answer is written: the client may have opened first.
  EXPECT_TRUE(silent.WaitUntil([](const auto& stats) { return stats.handshaken == 2; }, std::chrono::seconds(10)));
}

// A server that ends every connection as soon as it has opened, and a game that connects again
// at each loss: the attempts come a second or two apart at first, then ever further apart, up to
// half a minute, with jitter.
TEST_F(SilentServerTest, AServerThatEndsEveryConnectionAtOnceIsRedialledEverFurtherApart) {
  Korvel::Testing::HostileServer ending({0x88, 0x02, 0x03, 0xE8}, Korvel::Testing::HostileServer::After::Discard);
  manager->port = ending.Port();
  manager->socketColsed += [this](std::int32_t) { manager->Connect(); };
  manager->Connect(kToken);
  struct Gap {
    std::chrono::milliseconds least;
    std::chrono::milliseconds most;
  };
  constexpr auto kTick = 100ms;
  const Gap expected[] = {{1s, 2s}, {2s, 4s}, {4s, 8s}, {8s, 16s}, {15s, 30s}, {15s, 30s}, {15s, 30s}};
  auto dialledAt = clock.SteadyNow();
  int attempt = 0;
  for (const Gap gap : expected) {
    ++attempt;
    const auto client = manager->Socket();
    ASSERT_NE(client, nullptr);
    // It opens, the server ends it, and the game connects again.
    ASSERT_TRUE(RunUntilEvent([&] { return static_cast<int>(closedCodes.size()) == attempt; })) << attempt;
    ASSERT_TRUE(client->Finished());
    // The next attempt dials once its turn has come; the clock moves a tenth of a second at a time.
    for (int ticks = 0; manager->Socket() == client && ticks < 400; ++ticks) Tick(kTick);
    ASSERT_NE(manager->Socket(), client) << attempt;
    const auto took = clock.SteadyNow() - dialledAt;
    EXPECT_GE(took, gap.least) << attempt;
    EXPECT_LE(took, gap.most + kTick) << attempt;
    dialledAt = clock.SteadyNow();
  }
  EXPECT_TRUE(ending.WaitUntil([&](const auto& stats) { return stats.handshaken >= attempt; }, std::chrono::seconds(10)));
  EXPECT_EQ(reconnections, 0);
}

TEST_F(SilentServerTest, WithRetriesSpentTheSilentServerIsGivenUpWith1002) {
  manager->retryCount = 0;
  Korvel::Testing::HostileServer silent({}, Korvel::Testing::HostileServer::After::Silence);
  manager->port = silent.Port();
  ASSERT_EQ(ConnectAndWait(), true);
  EXPECT_EQ(SecondsUntilTimeOut(), 21);
  ASSERT_TRUE(RunUntilEvent([&] { return !closedCodes.empty(); }));
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
}

TEST_F(SilentServerTest, AProtocolErrorThenSilenceIsALossWithinSeconds) {
  Korvel::Testing::HostileServer hostile({0x83, 0x00}, Korvel::Testing::HostileServer::After::Silence);  // opcode 3
  manager->port = hostile.Port();
  ASSERT_EQ(ConnectAndWait(), true);
  ASSERT_TRUE(RunUntilEvent([&] { return !closedCodes.empty(); }));
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
  EXPECT_FALSE(manager->ConnectState());
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
  EXPECT_EQ(manager->Socket()->State(), Korvel::WebSocket::ReadyState::Closed);
}

TEST_F(SilentServerTest, AClientCloseTheServerIgnoresEndsWithinSeconds) {
  Korvel::Testing::HostileServer hostile({}, Korvel::Testing::HostileServer::After::Discard);
  manager->port = hostile.Port();
  ASSERT_EQ(ConnectAndWait(), true);
  const auto client = manager->Socket();
  manager->CloseConnect();
  ASSERT_TRUE(RunUntilEvent([&] { return client->Finished(); }));
  EXPECT_FALSE(manager->ConnectState());
  EXPECT_TRUE(closedCodes.empty());
  EXPECT_TRUE(hostile.WaitUntil([](const auto& stats) { return stats.ended == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(hostile.Snapshot().closeCode, 1000);
}

// Whatever the server sends keeps the connection, for as long as it sends: heartbeat replies
// holding any number, or none, or data that is no time at all, broadcasts, and frames that are no
// envelope. Once it stops, the silence times it out like any other.
struct FromTheServer {
  const char* name;
  std::vector<std::uint8_t> frame;
};

std::vector<std::uint8_t> HeartbeatReplyHolding(std::optional<std::int64_t> serverTime) {
  Korvel::Sdk::ExternalMessage reply;
  if (serverTime) reply.SetData(Korvel::Sdk::ByteString::CopyFrom(Korvel::Sdk::LongValue(*serverTime).ToByteArray()));
  return reply.ToByteArray();
}

void PrintTo(const FromTheServer& frame, std::ostream* out) { *out << frame.name; }

class AnsweringServerTest : public ClientManagerTest, public ::testing::WithParamInterface<FromTheServer> {
 protected:
  // What the client has taken in from the server: envelopes raised, and frames or hooks that failed.
  std::size_t FramesTakenIn() const { return received.size() + Messages(Engine::LogType::Exception).size(); }
};

TEST_P(AnsweringServerTest, KeepsTheConnectionWhileFramesComeAndTimesItOutOnceTheyStop) {
  server->SetAnswerHeartbeats(false);  // the test's frames are all the server sends
  Open();
  for (int second = 1; second <= 30; ++second) {
    Tick(1s);
    ASSERT_EQ(manager->Socket()->State(), Korvel::WebSocket::ReadyState::Open) << second;
    const std::size_t before = FramesTakenIn();
    server->SendRaw(GetParam().frame);
    ASSERT_TRUE(RunUntil([&] { return FramesTakenIn() == before + 1; })) << second;
  }
  EXPECT_EQ(SecondsUntilTimeOut(), 21);
  ASSERT_TRUE(RunUntil([&] { return reconnections == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AnsweringServerTest,
    ::testing::Values(FromTheServer{"SmallestTime", HeartbeatReplyHolding(std::numeric_limits<std::int64_t>::min())},
                      FromTheServer{"LargestTime", HeartbeatReplyHolding(std::numeric_limits<std::int64_t>::max())},
                      FromTheServer{"MinusOne", HeartbeatReplyHolding(-1)},
                      FromTheServer{"NoTime", HeartbeatReplyHolding(std::nullopt)},
                      FromTheServer{"DataThatIsNoTime", {0x32, 0x01, 0x08}},  // a LongValue cut inside its varint
                      FromTheServer{"NoEnvelope", {0x32, 0x05, 0x08}},
                      FromTheServer{"Broadcast", {0x08, 0x01, 0x18, 0x04}}),
    [](const auto& info) { return std::string(info.param.name); });

// A storm of broadcasts to a route the game listens to, each costing the game a millisecond:
// the backlog drains over many frames, and the frames, the heartbeat among the repeating calls,
// keep their pace meanwhile; under either frame loop (the one that waits between frames while
// the I/O runs on its own thread, and the event-driven one that runs the I/O itself).
class BroadcastStormTest : public ClientManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BroadcastStormTest, DrainsOverFramesWhileTheHeartbeatGoesOutEverySecond) {
  const bool eventDriven = GetParam();
  constexpr int kBroadcasts = 20'000;
  constexpr std::int32_t kRoute = DevServer::MergeRoute(7, 7);  // a route of this test alone
  constexpr auto kHandlerCost = 1ms;
  int heard = 0;
  Korvel::Sdk::ListenCommand::Of(kRoute, [&](const Korvel::Sdk::ResponseResultPtr&) {
    ++heard;
    clock.Advance(kHandlerCost);
  });
  std::vector<Korvel::Clock::Steady::time_point> beats;  // when each heartbeat run began
  const decltype(Engine::Debug::logMessageReceived)::Handler noteBeats(
      [&](const std::string& message, const std::string&, Engine::LogType) {
        if (message.starts_with("heartTime")) beats.push_back(clock.SteadyNow());
      });
  Engine::Debug::logMessageReceived += noteBeats;
  manager->SetOpenStateLog(true);  // a line for each run of the heartbeat
  Open();
  WaitForServerTime();
  for (int i = 0; i < kBroadcasts; ++i) server->Broadcast(kRoute, {});

  const auto stormBegan = clock.SteadyNow();
  beats.clear();
  auto frameBegan = clock.SteadyNow();
  Korvel::Clock::Steady::duration longestFrame{};
  const auto afterFrame = [&] {
    const auto now = clock.SteadyNow();
    longestFrame = std::max(longestFrame, now - frameBegan);
    frameBegan = now;
    return heard == kBroadcasts;
  };
  if (eventDriven) {
    Korvel::Testing::LoopWatchdog watchdog(std::chrono::seconds(60));
    Engine::Player::Run({.frameRate = 0, .stop = afterFrame});
    ASSERT_FALSE(Engine::Player::HasQuit()) << "the watchdog ended the loop";
  } else {
    ASSERT_TRUE(RunUntil(afterFrame));
  }
  const auto stormTook = clock.SteadyNow() - stormBegan;
  Engine::Debug::logMessageReceived -= noteBeats;
  Korvel::Sdk::ListenCommand::Of(kRoute, [](const Korvel::Sdk::ResponseResultPtr&) {});

  EXPECT_GE(stormTook, kBroadcasts * kHandlerCost);
  // A frame raises what its budget allows and leaves the rest for the next ones.
  EXPECT_LE(longestFrame, 50ms);
  // The heartbeat ran once a second all along (the run due as the last handler ends comes with
  // the next frame), and every run's heartbeat went out then.
  ASSERT_GE(beats.size(), static_cast<std::size_t>(stormTook / 1s) - 1);
  for (std::size_t i = 1; i < beats.size(); ++i) EXPECT_LE(beats[i] - beats[i - 1], 1s + 50ms) << i;
  const auto sent = static_cast<std::int64_t>(beats.size());
  EXPECT_TRUE(ServerSees([&](const Stats& s) { return s.heartbeats >= 1 + sent; }));
  EXPECT_EQ(manager->Socket()->State(), Korvel::WebSocket::ReadyState::Open);
  EXPECT_TRUE(closedCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Loops, BroadcastStormTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "EventDriven" : "WaitingBetweenFrames");
});

TEST_F(ClientManagerTest, AConnectBeforeTheReplacedClientsCloseEventKeepsOneHeartbeat) {
  Open();
  WaitForServerTime();
  server->CloseAll(4000);
  const auto old = manager->Socket();
  ASSERT_EQ(WaitUntilClosed(*old), Korvel::WebSocket::ReadyState::Closed);
  manager->Connect();                     // the game code reconnects before the close event has been raised
  EXPECT_FALSE(manager->ConnectState());  // the attempt waits for its turn, then connects
  EXPECT_FALSE(manager->IsInvoking("IdleTimer"));
  Tick(kShortLivedTurn);
  ASSERT_TRUE(RunUntil([&] { return manager->ConnectState(); }));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1 && s.accepted == 2; }));
  Barrier();
  const std::int64_t before = Heartbeats();
  for (int second = 0; second < 5; ++second) Tick(1s);
  Barrier();
  EXPECT_EQ(Heartbeats() - before, 5);  // one a second
}

// The game brings the player back from every loss at once; the manager spaces the attempts.
TEST_F(ClientManagerTest, AConnectionThatLastsSetsTheSpacingOfAttemptsBack) {
  manager->socketColsed += [this](std::int32_t) { manager->Connect(); };
  Open();
  // Ended at once: the game's connect waits for its turn, one to two seconds after the last dial.
  const auto first = manager->Socket();
  server->CloseAll(4000);
  ASSERT_TRUE(RunUntil([&] { return closedCodes.size() == 1; }));
  EXPECT_EQ(manager->Socket(), first);
  EXPECT_TRUE(manager->Socket()->Finished());
  Tick(999ms);
  EXPECT_EQ(manager->Socket(), first) << "never sooner than a second";
  Tick(kShortLivedTurn - 999ms);
  ASSERT_NE(manager->Socket(), first);
  ASSERT_TRUE(RunUntil([&] { return manager->ConnectState(); }));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1 && s.accepted == 2; }));
  // This one lasts: its loss is answered by a dial at once.
  for (int second = 0; second < 6; ++second) Tick(1s);
  const auto lasting = manager->Socket();
  server->CloseAll(4000);
  ASSERT_TRUE(RunUntil([&] { return closedCodes.size() == 2; }));
  EXPECT_NE(manager->Socket(), lasting);
  ASSERT_TRUE(RunUntil([&] { return manager->ConnectState(); }));
  EXPECT_EQ(closedCodes, (std::vector<std::int32_t>{1002, 1002}));
}

TEST_F(ClientManagerTest, ACloseWhileAnAttemptWaitsForItsTurnEndsItWithFalse) {
  Open();
  const auto last = manager->Socket();
  server->CloseAll(4000);
  ASSERT_TRUE(RunUntil([&] { return closedCodes.size() == 1; }));
  std::optional<bool> answer;
  manager->Connect(kToken, [&answer](bool ok) { answer = ok; });
  manager->Connect(kToken, [](bool) { ADD_FAILURE() << "refused while the first waits"; });
  EXPECT_EQ(Messages(Engine::LogType::Warning), std::vector<std::string>{"Already connecting..."});
  EXPECT_FALSE(answer.has_value());
  manager->CloseConnect();
  EXPECT_EQ(answer, false);
  Tick(5s);
  Engine::Player::RunFrames(3);
  EXPECT_EQ(manager->Socket(), last) << "never dialled";
  EXPECT_EQ(closedCodes, std::vector<std::int32_t>{1002});
}

TEST_F(ClientManagerTest, ADuplicateManagerNeverStartsNorTakesTheChannel) {
  auto duplicate = Engine::GameObject::Create("duplicate")->AddComponent<ClientManager>();
  EXPECT_TRUE(duplicate->IsDestroy);
  Engine::Player::RunFrames(1);
  EXPECT_FALSE(Engine::IsAlive(duplicate));
  EXPECT_EQ(duplicate->Channel(), nullptr);
  EXPECT_EQ(Korvel::Sdk::KorvelSetting::NetChannel, manager->Channel());
  EXPECT_EQ(ClientManager::I(), manager);
  Open();  // the registered manager's connect is answered
}

TEST_F(ClientManagerTest, ADestroyedManagerNoLongerReactsToItsLastClient) {
  Open();
  const auto client = manager->Socket();
  Engine::Object::DestroyImmediate(manager->gameObject());
  ASSERT_FALSE(Engine::IsAlive(manager));  // the test still holds it
  server->Kick();
  server->CloseAll(4000);
  ASSERT_TRUE(RunUntil([&] { return client->Finished(); }));
  EXPECT_TRUE(closedCodes.empty());      // neither 1004 nor 1002
  EXPECT_TRUE(manager->ConnectState());  // nothing of it ran
  EXPECT_EQ(reconnections, 0);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
