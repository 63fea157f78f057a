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
using WebSocket::IoLease;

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

// Runs the leased I/O and the client's dispatch on this thread until `done` holds.
bool RunLeasedUntil(IoLease& lease, Client& client, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    client.DispatchMessageQueue();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!lease.RunFor(std::chrono::milliseconds(100))) return false;
  }
}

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
