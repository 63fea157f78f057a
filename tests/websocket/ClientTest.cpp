// The WebSocket client against the loopback game server over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ClosedPort.h"
#include "EventLog.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::Testing {
namespace {

using DevServer::GameRoutes;
using DevServer::GameServer;
using WebSocket::MessageKind;
using WebSocket::ReadyState;

class WebSocketClientTest : public ::testing::Test {
 protected:
  // Opens a client on the server and waits for its open event.
  std::shared_ptr<Client> OpenClient(EventLog& log, const std::string& token = "tok") {
    auto client = Client::Create(server_.Url(token));
    // Handlers are attached before Connect, so no event can be raised while nobody listens.
    log.Attach(*client);
    client->Connect();
    EXPECT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
    EXPECT_EQ(log.kinds, std::vector<std::string>{"open"});
    // The server's accepted count is a running total, so it is compared with the number of clients
    // opened so far: the third call waits for 3. A client connected some other way beforehand
    // would make the total one too high and fail this wait.
    ++opened_;
    EXPECT_TRUE(
        server_.WaitUntil([&](const auto& stats) { return stats.accepted == opened_; }, std::chrono::seconds(10)));
    return client;
  }

  int opened_ = 0;  // clients opened by OpenClient
  // Declared before server_, which keeps a pointer to it: members are destroyed in reverse order,
  // so the clock outlives the server.
  ManualClock clock_{1'700'000'123'456};
  GameServer server_{DevServer::GameServerOptions{.clock = &clock_}};
};

TEST_F(WebSocketClientTest, OpensAndCarriesBinaryFramesBothWays) {
  EventLog log;
  // The token is percent-encoded in the URL and the server must see it decoded, as "a b&c". A bare
  // "&" would end the query parameter early.
  auto client = Client::Create(server_.Url("a%20b%26c"));
  EXPECT_EQ(client->State(), ReadyState::Closed);  // nothing happens before Connect
  log.Attach(*client);
  client->Connect();
  EXPECT_NE(client->State(), ReadyState::Closed);
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  ASSERT_EQ(log.kinds, std::vector<std::string>{"open"});
  EXPECT_EQ(client->State(), ReadyState::Open);
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.accepted == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(server_.Snapshot().tokens, std::vector<std::string>{"a b&c"});

  korvel::Sdk::IntValue payload;
  payload.set_value(5);
  client->Send(Bytes(Request(GameRoutes::Echo, 7, &payload)));
  client->Send(std::vector<std::uint8_t>{});  // the heartbeat: an envelope with nothing set
  ASSERT_TRUE(PumpUntil(*client, [&] { return log.messages.size() == 2; }));

  // Frames come back in the order they were sent, as binary messages.
  const auto echo = Envelope(log.messages[0].data);
  EXPECT_EQ(log.messages[0].kind, MessageKind::Binary);
  EXPECT_EQ(echo.cmd_merge(), GameRoutes::Echo);
  EXPECT_EQ(echo.msg_id(), 7);
  EXPECT_EQ(echo.response_status(), 0);
  EXPECT_EQ(echo.data(), payload.SerializeAsString());

  const auto heartbeat = Envelope(log.messages[1].data);
  // The reply to the empty frame has command code 0 and carries the server's time. The time can be
  // compared exactly because the manual clock is never advanced.
  EXPECT_EQ(heartbeat.cmd_code(), 0);
  EXPECT_EQ(heartbeat.response_status(), 0);
  korvel::Sdk::LongValue serverTime;
  ASSERT_TRUE(serverTime.ParseFromString(heartbeat.data()));
  EXPECT_EQ(serverTime.value(), 1'700'000'123'456);
}

// Sends in four states are covered: before Connect, while connecting, while closing and after the
// close. Each of them is an empty frame, which the server would count as a heartbeat, while the
// one send made while open is a request, so the two counters tell them apart.
TEST_F(WebSocketClientTest, SendWhileNotOpenIsDroppedWithoutError) {
  EventLog log;
  auto client = Client::Create(server_.Url("tok"));
  log.Attach(*client);
  client->Send(std::vector<std::uint8_t>{});  // before Connect
  // Holding the handshake on the server keeps the client in Connecting for as long as the test
  // needs, instead of racing a fast loopback.
  server_.SetHoldHandshakes(true);
  client->Connect();
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.held == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(client->State(), ReadyState::Connecting);
  client->Send(std::vector<std::uint8_t>{});  // while connecting
  server_.SetHoldHandshakes(false);
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));

  client->Send(Bytes(Request(GameRoutes::Echo, 1)));
  ASSERT_TRUE(PumpUntil(*client, [&] { return log.messages.size() == 1; }));
  client->Close();
  client->Send(std::vector<std::uint8_t>{});  // while closing
  ASSERT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
  client->Send(std::vector<std::uint8_t>{});  // after the close

  // The counters are read only after the connection has ended on the server, when no late frame
  // can still raise them. One request and no heartbeats then show that the dropped sends were not
  // kept for later either.
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.open == 0; }, std::chrono::seconds(10)));
  const auto stats = server_.Snapshot();
  EXPECT_EQ(stats.requests, 1);
  EXPECT_EQ(stats.heartbeats, 0);
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message", "close"}));
}

TEST_F(WebSocketClientTest, ADroppedClientNoLongerCallsItsQueuedHook) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  // A marker for the hook's lifetime. Once the local pointer is reset, only the captured copies
  // hold it, so hookHeld expires exactly when the last copy of the hook is destroyed.
  auto hookAlive = std::make_shared<int>(0);
  const std::weak_ptr<int> hookHeld = hookAlive;
  WebSocket::ClientOptions options;
  options.onEventQueued = [calls, hookAlive] { ++*calls; };
  hookAlive.reset();
  // The options are moved, not copied, so the test's own variable does not keep the hook, and with
  // it the marker, alive until the end.
  auto client = Client::Create(server_.Url("tok"), std::move(options));
  EventLog log;
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  // The open event may already have called the hook, so the later check compares with this count,
  // not with zero.
  const int before = calls->load();
  client.reset();  // the close handshake and the end of the connection go on in the background

  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.accepted == 1 && stats.open == 0; },
                                std::chrono::seconds(10)));
  // The hook goes with the last holder of the client's queue: the client, or its connection once
  // that has ended. A bounded wait for that, then nothing may have called it meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hookHeld.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // This must hold before the count is read: with the hook destroyed, no further call can arrive
  // after the comparison.
  ASSERT_TRUE(hookHeld.expired());
  EXPECT_EQ(calls->load(), before) << "the hook heard the end of a connection its owner had dropped";
}

// One way for a connection to fail. The URL comes from a function because it may depend on the
// server's port, and because a case may set the server up first. PrintTo lets GoogleTest show the
// name instead of the raw bytes of the struct.
struct FailedAttempt {
  const char* name;
  std::function<std::string(GameServer&)> url;
  friend void PrintTo(const FailedAttempt& attempt, std::ostream* out) { *out << attempt.name; }
};

class FailedAttemptTest : public ::testing::TestWithParam<FailedAttempt> {};

// Each case has a server of its own, so a setting such as refusing connections cannot reach
// another case. Whatever the cause, from a bad URL to a failed handshake, the client must report
// it through events in the same order, not by throwing from Create or Connect.
TEST_P(FailedAttemptTest, RaisesErrorThenClose1006) {
  GameServer server;
  const std::string url = GetParam().url(server);
  EventLog log;
  auto client = Client::Create(url);
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"}));
  // The check on kinds above is not fatal, so at() is used here: a missing event throws and fails
  // the test instead of reading past the end.
  EXPECT_FALSE(log.errors.at(0).message.empty());
  EXPECT_EQ(log.closes.at(0).code, WebSocket::kCloseAbnormal);
  EXPECT_FALSE(log.closes.at(0).wasClean);
  EXPECT_EQ(client->State(), ReadyState::Closed);

  client->Close();  // nothing to close: no further event
  // Dispatches once more, so an event wrongly queued by the extra Close would reach the log and
  // make the count 3.
  client->DispatchMessageQueue();
  EXPECT_EQ(log.kinds.size(), 2u);
}

std::string NothingListening(GameServer&) {
  return "ws://127.0.0.1:" + std::to_string(Korvel::Testing::ClosedLoopbackPort()) + "/websocket?token=t";
}

// The names become part of the test names, so they must be unique and contain only letters, digits
// and underscores. The cases cover an unreachable server, refusals by the server and URLs that
// cannot work, such as port 99999, which is above the limit of 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedAttemptTest,
    ::testing::Values(
        FailedAttempt{"NothingListening", NothingListening},
        FailedAttempt{"Refused",
                      [](GameServer& server) {
                        // Refusal is switched on while the URL is being made, which is before the
                        // client is created and connects.
                        server.SetRefuseConnections(true);
                        return server.Url("t");
                      }},
        FailedAttempt{
            "MissingToken",
            [](GameServer& server) { return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/websocket"; }},
        FailedAttempt{"EmptyToken", [](GameServer& server) { return server.Url(""); }},
        FailedAttempt{"NotAWebSocketScheme", [](GameServer&) { return std::string("http://127.0.0.1:1/websocket"); }},
        FailedAttempt{"BadPort", [](GameServer&) { return std::string("ws://127.0.0.1:99999/websocket"); }},
        FailedAttempt{"TlsToAPlainServer",
                      [](GameServer& server) {
                        // The client starts a TLS handshake with a server that speaks plain HTTP
                        // on this port, so the failure comes before any WebSocket upgrade.
                        return "wss://127.0.0.1:" + std::to_string(server.Port()) + "/websocket?token=t";
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketClientTest, CloseWhileOpenSendsNormalClosure) {
  EventLog log;
  auto client = OpenClient(log);
  client->Close();
  // Closing at once; on a fast loopback the I/O side may already have finished the handshake.
  const ReadyState afterClose = client->State();
  EXPECT_TRUE(afterClose == ReadyState::Closing || afterClose == ReadyState::Closed) << ToString(afterClose);
  client->Close();  // a second close changes nothing
  ASSERT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(log.closes.at(0).code, WebSocket::kCloseNormal);  // the server's echo
  EXPECT_TRUE(log.closes.at(0).wasClean);
  // The server updates its counters on its own side, possibly after the client has finished, so
  // the test waits for the count before it reads the close code and reason.
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.peerCloses == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(server_.Snapshot().lastPeerCloseCode, 1000);
  EXPECT_EQ(server_.Snapshot().lastPeerCloseReason, "Normal Closure");
  EXPECT_EQ(client->State(), ReadyState::Closed);
}

// Calls Close in the two states before open. The handshake is held so that the second call surely
// falls within Connecting, and the open event after the release shows that neither call was
// remembered.
TEST_F(WebSocketClientTest, CloseBeforeOpenDoesNothing) {
  EventLog log;
  auto client = Client::Create(server_.Url("tok"));
  log.Attach(*client);
  client->Close();
  server_.SetHoldHandshakes(true);
  client->Connect();
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.held == 1; }, std::chrono::seconds(10)));
  client->Close();  // still connecting: ignored, the attempt goes on
  EXPECT_EQ(client->State(), ReadyState::Connecting);
  server_.SetHoldHandshakes(false);
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  EXPECT_EQ(log.kinds, std::vector<std::string>{"open"});
  EXPECT_EQ(client->State(), ReadyState::Open);
}

// The server closes right after sending a frame, so frame and close may both be waiting when the
// client dispatches. The frame must still be raised first and the close last, with the server's
// own code and reason.
TEST_F(WebSocketClientTest, DeliversTheServersCloseCodeLast) {
  EventLog log;
  auto client = OpenClient(log);
  server_.SendRaw({1, 2, 3});
  server_.CloseAll(4000, "bye");
  ASSERT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message", "close"}));
  EXPECT_EQ(log.closes.at(0).code, 4000);
  EXPECT_EQ(log.closes.at(0).reason, "bye");
  EXPECT_TRUE(log.closes.at(0).wasClean);
}

TEST_F(WebSocketClientTest, DeliversFramesThatAreNotEnvelopesAsTheyCame) {
  EventLog log;
  auto client = OpenClient(log);
  server_.SendGarbage();
  server_.SendRaw({'h', 'i'}, /*text=*/true);
  // The echo is sent after both odd frames, so its reply as the third message shows that the
  // connection outlived them and kept the order.
  client->Send(Bytes(Request(GameRoutes::Echo, 2)));
  ASSERT_TRUE(PumpUntil(*client, [&] { return log.messages.size() == 3; }));
  EXPECT_EQ(log.messages[0].kind, MessageKind::Binary);
  EXPECT_EQ(log.messages[0].data, (std::vector<std::uint8_t>{0x32, 0x05, 0x08}));
  korvel::Sdk::ExternalMessage probe;
  // Confirms that the bytes really do not parse as an envelope. The client passes them on
  // unchanged and leaves parsing to its handlers.
  EXPECT_FALSE(probe.ParseFromArray(log.messages[0].data.data(), 3));
  EXPECT_EQ(log.messages[1].kind, MessageKind::Text);
  EXPECT_EQ(log.messages[1].data, (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(Envelope(log.messages[2].data).msg_id(), 2);
}

TEST_F(WebSocketClientTest, AFailingHandlerDoesNotStopLaterEvents) {
  std::vector<std::string> failures;
  WebSocket::ClientOptions options;
  // The hook receives the exception as a pointer, so it is rethrown here to get at its text.
  options.onHandlerFailure = [&](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      failures.emplace_back(error.what());
    }
  };
  auto client = Client::Create(server_.Url("tok"), options);
  EventLog log;
  int seen = 0;
  // Subscribed before the log, so it runs first for each message. It counts before it throws, so
  // seen reaches 2 even though the first call fails.
  client->OnMessage += [&](Client&, const WebSocket::MessageEventArgs&) {
    if (++seen == 1) throw std::runtime_error("bad frame");
  };
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  // The next frame starts from the server, not as a reply, so the server must have accepted the
  // connection before it is told to send.
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.accepted == 1; }, std::chrono::seconds(10)));
  server_.SendGarbage();
  client->Send(Bytes(Request(GameRoutes::Echo, 3)));
  ASSERT_TRUE(PumpUntil(*client, [&] { return seen == 2; }));
  EXPECT_EQ(failures, std::vector<std::string>{"bad frame"});
  // The throwing handler ran first, so the log's handler missed only the failed frame.
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(Envelope(log.messages[0].data).msg_id(), 3);
}

TEST_F(WebSocketClientTest, WithoutAFailureHookAHandlerFailureIsWrittenToStandardError) {
  EventLog log;
  auto client = OpenClient(log);
  client->OnMessage += [&](Client&, const WebSocket::MessageEventArgs&) {
    if (log.messages.size() == 1) throw std::runtime_error("bad frame");
    throw 7;  // no std::exception: no message to tell
  };
  client->Send(Bytes(Request(GameRoutes::Echo, 1)));
  client->Send(Bytes(Request(GameRoutes::Echo, 2)));
  ::testing::internal::CaptureStderr();
  const bool delivered = PumpUntil(*client, [&] { return log.messages.size() == 2; });
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(written, "WebSocket event handler failed: bad frame\nWebSocket event handler failed\n");
}

TEST_F(WebSocketClientTest, ClientsComeAndGoOneAfterAnother) {
  for (int round = 0; round < 20; ++round) {
    EventLog log;
    auto client = OpenClient(log, "round" + std::to_string(round));
    client->Send(Bytes(Request(GameRoutes::Echo, round)));
    // Even rounds wait for the reply and odd rounds drop the client with the request possibly
    // still under way, so both kinds of teardown run ten times.
    if (round % 2 == 0) {
      ASSERT_TRUE(PumpUntil(*client, [&] { return log.messages.size() == 1; }));
    }
    client.reset();  // dropped while open: it closes in the background
  }
  // The clients are gone by now, so only their background closes can bring the open count to zero.
  // A connection left behind would let this wait run out.
  EXPECT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.open == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(server_.Snapshot().accepted, 20);
}

TEST_F(WebSocketClientTest, ADroppedConnectingClientRaisesNothingAndLetsGo) {
  auto client = Client::Create(server_.Url("tok"));
  bool raised = false;
  client->OnOpen += [&](Client&, const WebSocket::OpenEventArgs&) { raised = true; };
  client->Connect();
  std::weak_ptr<Client> weak = client;
  client.reset();
  // The weak pointer expires at once, so the attempt still under way holds no strong reference to
  // the client and cannot keep it alive.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(raised);
  // Whether the server ever accepted this connection depends on timing, so only the absence of an
  // open one is required.
  EXPECT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.open == 0; }, std::chrono::seconds(10)));
}

TEST_F(WebSocketClientTest, AHandlerMayDropTheClientThatRaisedIt) {
  EventLog log;
  std::shared_ptr<Client> holder = OpenClient(log);
  // Dispatching through a plain pointer leaves holder as the test's only owner, so the reset in
  // the close handler drops its last reference while the dispatch is still running.
  Client* raw = holder.get();
  bool closed = false;
  holder->OnClose += [&](Client&, const WebSocket::CloseEventArgs&) {
    closed = true;
    holder.reset();  // the owner replaces its client from inside the close event
  };
  server_.CloseAll(1001);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    // A temporary second owner for the wait. It is released before the dispatch, since otherwise
    // it would keep the client alive through the handler and the case would not be tested. The
    // null check also guards raw, which is valid only while holder is set.
    std::shared_ptr<Client> pin = holder;
    if (!pin) break;
    pin->WaitForEvents(std::chrono::milliseconds(100));
    pin.reset();
    raw->DispatchMessageQueue();
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(holder, nullptr);
}

// An owner that sleeps between dispatches is told of each event once it is queued: each time the
// hook has run, the next dispatch raises the event, with no waiting and no polling.
TEST_F(WebSocketClientTest, TellsTheOwnerOfEachQueuedEvent) {
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // Waits on the total number of calls, not on a signal, so a call made before the wait began
    // still counts.
    bool WaitFor(int n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
  };
  // Shared with the hook, which may be held by the connection's background work for longer than
  // this function's locals live.
  auto calls = std::make_shared<Calls>();
  WebSocket::ClientOptions options;
  options.onEventQueued = [calls] {
    {
      std::lock_guard lock(calls->mutex);
      ++calls->count;
    }
    calls->changed.notify_all();
  };
  EventLog log;
  auto client = Client::Create(server_.Url("tok"), options);
  log.Attach(*client);
  client->Connect();
  // One dispatch follows each wait, without PumpUntil, which would hide a hook that ran before its
  // event was in the queue.
  ASSERT_TRUE(calls->WaitFor(1));
  client->DispatchMessageQueue();
  EXPECT_EQ(log.kinds, std::vector<std::string>{"open"});

  korvel::Sdk::IntValue payload;
  payload.set_value(5);
  client->Send(Bytes(Request(GameRoutes::Echo, 7, &payload)));
  ASSERT_TRUE(calls->WaitFor(2));
  client->DispatchMessageQueue();
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message"}));

  client->Close();
  ASSERT_TRUE(calls->WaitFor(3));
  client->DispatchMessageQueue();
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message", "close"}));
  // The hook may run on another thread, so even the final read takes the lock. Three calls for
  // open, message and close mean one call per event.
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->count, 3);
}

}  // namespace
}  // namespace Korvel::Testing
