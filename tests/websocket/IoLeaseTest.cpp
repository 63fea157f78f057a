// The clients' I/O moved onto the owner's thread while it holds the lease, and back.
#include "korvel/websocket/IoLease.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EventLog.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::Testing {
namespace {

using DevServer::GameRoutes;
using DevServer::GameServer;

// Where each of a client's events was queued, and the client itself.
struct TracedClient {
  explicit TracedClient(const std::string& url) {
    WebSocket::ClientOptions options;
    options.onEventQueued = [this] {
      {
        std::lock_guard lock(mutex);
        queuedOn.push_back(std::this_thread::get_id());
      }
      queued.notify_all();
    };
    client = Client::Create(url, std::move(options));
    log.Attach(*client);
  }

  // The hook runs just after its event is queued, so the owner may see the event first.
  std::vector<std::thread::id> QueuedOnOnce(std::size_t events) {
    std::unique_lock lock(mutex);
    queued.wait_for(lock, std::chrono::seconds(10), [&] { return queuedOn.size() >= events; });
    return queuedOn;
  }

  std::mutex mutex;
  std::condition_variable queued;
  std::vector<std::thread::id> queuedOn;
  EventLog log;
  std::shared_ptr<Client> client;
};

TEST(IoLeaseTest, TheHolderRunsEveryClientsIoUntilItHandsItBack) {
  GameServer server;
  TracedClient traced(server.Url("tok"));
  Client& client = *traced.client;
  const auto self = std::this_thread::get_id();
  {
    IoLease lease;
    client.Connect();
    ASSERT_TRUE(RunLeasedUntil(lease, client, [&] { return !traced.log.kinds.empty(); }));
    client.Send(Bytes(Request(GameRoutes::Echo, 1)));
    ASSERT_TRUE(RunLeasedUntil(lease, client, [&] { return traced.log.messages.size() == 1; }));
    EXPECT_EQ(traced.QueuedOnOnce(2), (std::vector<std::thread::id>{self, self})) << "open and reply, read here";
    // Work handed over while the holder is elsewhere waits for its next run.
    client.Send(Bytes(Request(GameRoutes::Echo, 2)));
  }
  ASSERT_TRUE(PumpUntil(client, [&] { return traced.log.messages.size() == 2; }));
  const auto queuedOn = traced.QueuedOnOnce(3);
  ASSERT_EQ(queuedOn.size(), 3U);
  EXPECT_NE(queuedOn[2], self) << "handed back, the I/O thread read the second reply";
  EXPECT_EQ(Envelope(traced.log.messages[1].data).msg_id(), 2);
  EXPECT_EQ(traced.log.kinds, (std::vector<std::string>{"open", "message", "message"}));
}

// Connects the client and runs the leased I/O until the attempt has raised its first event.
bool ConnectLeased(IoLease& lease, TracedClient& traced) {
  traced.client->Connect();
  return RunLeasedUntil(lease, *traced.client, [&] { return !traced.log.kinds.empty(); });
}

// Frames sent on the holder's thread go out at once while the socket takes them; once it is full
// the rest wait for the reactor. Either way every frame arrives, in order.
TEST(IoLeaseTest, FramesSentByTheHolderAllArriveInOrderPastAFullSocket) {
  GameServer server;
  TracedClient traced(server.Url("tok"));
  Client& client = *traced.client;
  IoLease lease;
  ASSERT_TRUE(ConnectLeased(lease, traced));
  korvel::Sdk::StringValue payload;
  payload.set_value(std::string(256 * 1024, 'k'));
  constexpr int kFrames = 96;  // 24 MiB: more than loopback buffers hold
  for (int id = 1; id <= kFrames; ++id) client.Send(Bytes(Request(GameRoutes::Echo, id, &payload)));
  ASSERT_TRUE(RunLeasedUntil(lease, client, [&] { return traced.log.messages.size() == kFrames; }));
  EXPECT_EQ(ReplyIds(traced.log), OneTo(kFrames));
}

// What the holder's writes left to finish at its next run is finished by the I/O thread when the
// lease ends first.
TEST(IoLeaseTest, WritesLeftForTheHoldersNextRunFinishAfterTheLeaseEnds) {
  GameServer server;
  TracedClient traced(server.Url("tok"));
  Client& client = *traced.client;
  {
    IoLease lease;
    ASSERT_TRUE(ConnectLeased(lease, traced));
    for (int id = 1; id <= 3; ++id) client.Send(Bytes(Request(GameRoutes::Echo, id)));
  }
  ASSERT_TRUE(PumpUntil(client, [&] { return traced.log.messages.size() == 3; }));
  EXPECT_EQ(ReplyIds(traced.log), OneTo(3));
}

// Runs that wait for nothing (a frame loop whose frames always have work gives the I/O only such
// turns) still carry every write and every read through: nothing waits for a run that waits.
TEST(IoLeaseTest, TurnsThatWaitForNothingStillCarryTheExchange) {
  GameServer server;
  TracedClient traced(server.Url("tok"));
  Client& client = *traced.client;
  IoLease lease;
  ASSERT_TRUE(ConnectLeased(lease, traced));
  constexpr int kFrames = 50;
  for (int id = 1; id <= kFrames; ++id) client.Send(Bytes(Request(GameRoutes::Echo, id)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int turn = 0; traced.log.messages.size() < kFrames && turn < 10'000'000; ++turn) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    ASSERT_TRUE(lease.RunFor(std::chrono::nanoseconds(0)));
    client.DispatchMessageQueue();
  }
  EXPECT_EQ(ReplyIds(traced.log), OneTo(kFrames));
}

TEST(IoLeaseTest, InterruptEndsARunInProgressOrTheNextOne) {
  IoLease lease;
  const auto limit = std::chrono::seconds(20);
  IoLease::Interrupt();  // before the run: it returns at once
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lease.RunFor(limit));
  EXPECT_LT(std::chrono::steady_clock::now() - started, limit);

  std::thread interrupter([] { IoLease::Interrupt(); });
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lease.RunFor(limit));
  EXPECT_LT(std::chrono::steady_clock::now() - started, limit);
  interrupter.join();
}

}  // namespace
}  // namespace Korvel::Testing
