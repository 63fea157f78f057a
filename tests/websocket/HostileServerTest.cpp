// The WebSocket client against a server that breaks the protocol and then never lets go: every
// close ends within the client's close time limit.
#include <gtest/gtest.h>

#include "EventLog.h"
#include "HostileServer.h"

namespace Korvel::Testing {
namespace {

using WebSocket::ReadyState;
using After = HostileServer::After;

constexpr auto kCloseTimeout = std::chrono::milliseconds(200);

struct HostileCase {
  const char* name;
  std::vector<std::uint8_t> serverFrames;  // written raw after the handshake
  After after;
  bool clientCloses;                        // the client starts the close itself
  std::uint16_t expectedCode;               // of the client's close event
  std::optional<std::uint16_t> clientSent;  // close code the server should see from the client
  friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, TheCloseEndsWithinTheCloseTimeout) {
  const HostileCase& c = GetParam();
  HostileServer server(c.serverFrames, c.after);
  WebSocket::ClientOptions options;
  options.closeTimeout = kCloseTimeout;
  auto client = Client::Create(server.Url(), options);
  EventLog log;
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  ASSERT_EQ(log.kinds.at(0), "open");
  if (c.clientCloses) client->Close();

  // Far longer than the close time limit, far shorter than any peer-driven wait.
  ASSERT_TRUE(PumpUntil(
      *client, [&] { return client->Finished(); }, std::chrono::seconds(10)))
      << "the close never ended; state " << ToString(client->State());
  EXPECT_EQ(client->State(), ReadyState::Closed);
  EXPECT_EQ(log.kinds.back(), "close");
  EXPECT_EQ(std::count(log.kinds.begin(), log.kinds.end(), "close"), 1);
  EXPECT_EQ(log.closes.at(0).code, c.expectedCode);
  EXPECT_EQ(log.closes.at(0).wasClean, c.expectedCode != WebSocket::kCloseAbnormal);

  if (c.after == After::Discard) {
    // The client told the server why, and then cut the connection the server kept open.
    EXPECT_TRUE(server.WaitUntil([](const auto& stats) { return stats.ended == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(server.Snapshot().closeCode, c.clientSent);
  }
}

std::vector<std::uint8_t> CloseFrame(std::uint16_t code) {
  return {0x88, 0x02, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServerTest,
    ::testing::Values(
        HostileCase{"ReservedOpcode", {0x83, 0x00}, After::Discard, false, WebSocket::kCloseAbnormal, 1002},
        HostileCase{
            "InvalidUtf8Text", {0x81, 0x02, 0xC3, 0x28}, After::Discard, false, WebSocket::kCloseAbnormal, 1007},
        HostileCase{"ReservedBitsSet", {0xC2, 0x00}, After::Discard, false, WebSocket::kCloseAbnormal, 1002},
        HostileCase{"CloseCode999", CloseFrame(999), After::Discard, false, WebSocket::kCloseAbnormal, 1002},
        HostileCase{"CloseCode1005", CloseFrame(1005), After::Discard, false, WebSocket::kCloseAbnormal, 1002},
        HostileCase{
            "ReservedOpcodeThenSilence", {0x83, 0x00}, After::Silence, false, WebSocket::kCloseAbnormal, std::nullopt},
        HostileCase{"OwnCloseIgnored", {}, After::Discard, true, WebSocket::kCloseAbnormal, 1000},
        HostileCase{"OwnCloseUnread", {}, After::Silence, true, WebSocket::kCloseAbnormal, std::nullopt},
        HostileCase{"PeerCloseThenNoEnd", CloseFrame(4000), After::Discard, false, 4000, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileServerDropTest, ADroppedClientLetsGoOfAServerThatIgnoresItsClose) {
  HostileServer server({}, After::Discard);
  WebSocket::ClientOptions options;
  options.closeTimeout = kCloseTimeout;
  auto client = Client::Create(server.Url(), options);
  EventLog log;
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
  client.reset();  // closes in the background, and must not keep the socket for as long as the server does
  EXPECT_TRUE(server.WaitUntil([](const auto& stats) { return stats.ended == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(server.Snapshot().closeCode, 1000);
}

// Binary frames of `size` bytes each (below 64 KiB: a 16-bit length), numbered in their first byte.
std::vector<std::uint8_t> Flood(int frames, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    bytes.insert(bytes.end(),
                 {0x82, 126, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)});
    bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.insert(bytes.end(), size - 1, 0xAB);
  }
  return bytes;
}

TEST(HostileServerFloodTest, AStalledOwnerStopsTheReadingInsteadOfQueueingWithoutEnd) {
  constexpr int kFrames = 2048;
  constexpr std::size_t kFrameSize = 16 * 1024;  // 32 MiB in all, far beyond the socket buffers
  constexpr std::size_t kLimit = 256 * 1024;
  constexpr std::size_t kMostQueued = kLimit + kFrameSize + 1024;  // the limit, one frame more, small costs
  HostileServer server(Flood(kFrames, kFrameSize), After::Discard);
  WebSocket::ClientOptions options;
  options.inboxLimit = kLimit;
  auto client = Client::Create(server.Url(), options);
  EventLog log;
  log.Attach(*client);
  client->Connect();
  ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));

  // The owner stalls: nothing is dispatched until the client has stopped reading and the server
  // finds the connection full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(client->QueuedBytes() >= kLimit && server.Snapshot().blockedWrites > 0)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    server.WaitUntil([](const auto& stats) { return stats.blockedWrites > 0; }, std::chrono::milliseconds(50));
  }
  EXPECT_LE(client->QueuedBytes(), kMostQueued);
  EXPECT_LT(server.Snapshot().written, static_cast<std::size_t>(kFrames) * (kFrameSize + 4));

  // Once the owner dispatches again, everything arrives, in order, never more queued than the bound.
  std::size_t mostQueued = 0;
  ASSERT_TRUE(PumpUntil(
      *client,
      [&] {
        mostQueued = std::max(mostQueued, client->QueuedBytes());
        return log.messages.size() == kFrames;
      },
      std::chrono::seconds(60)));
  EXPECT_LE(mostQueued, kMostQueued);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(log.messages[i].data.size(), kFrameSize);
    ASSERT_EQ(log.messages[i].data[0], static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(client->State(), ReadyState::Open);
}

// A flood whose every message costs its handler a millisecond of the client's clock: each
// dispatch raises what its budget allows and leaves the rest, in order, to the next ones, and the
// messages waiting or left over together stay within the inbox's bound.
TEST(HostileServerFloodTest, EachDispatchRaisesWhatItsBudgetAllowsAndTheRestFollowsInOrder) {
  constexpr int kFrames = 2048;
  constexpr std::size_t kFrameSize = 16 * 1024;  // 32 MiB in all, far beyond the socket buffers
  constexpr std::size_t kLimit = 256 * 1024;
  constexpr std::size_t kMostQueued = kLimit + kFrameSize + 1024;
  struct Case {
    std::chrono::milliseconds budget;
    std::size_t mostPerDispatch;
  };
  for (const Case c : {Case{std::chrono::milliseconds(10), 10}, Case{std::chrono::milliseconds(0), 1}}) {
    SCOPED_TRACE(c.budget.count());
    HostileServer server(Flood(kFrames, kFrameSize), After::Discard);
    std::chrono::steady_clock::time_point now{};
    WebSocket::ClientOptions options;
    options.inboxLimit = kLimit;
    options.dispatchBudget = c.budget;
    options.clock = [&now] { return now; };
    auto client = Client::Create(server.Url(), options);
    EventLog log;
    log.Attach(*client);
    client->OnMessage += [&now](Client&, const WebSocket::MessageEventArgs&) { now += std::chrono::milliseconds(1); };
    client->Connect();
    ASSERT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
    // A backlog first: the client reads until its inbox is full and the server finds it so.
    const auto filled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(client->QueuedBytes() >= kLimit && server.Snapshot().blockedWrites > 0)) {
      ASSERT_LT(std::chrono::steady_clock::now(), filled);
      server.WaitUntil([](const auto& stats) { return stats.blockedWrites > 0; }, std::chrono::milliseconds(50));
    }

    std::size_t mostPerDispatch = 0;
    std::size_t mostQueued = 0;
    bool leftOverSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.messages.size() < static_cast<std::size_t>(kFrames)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      mostQueued = std::max(mostQueued, client->QueuedBytes());
      const std::size_t before = log.messages.size();
      const bool left = client->DispatchMessageQueue();
      mostPerDispatch = std::max(mostPerDispatch, log.messages.size() - before);
      leftOverSeen = leftOverSeen || left;
      if (!left) client->WaitForEvents(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(mostPerDispatch, c.mostPerDispatch);
    EXPECT_TRUE(leftOverSeen);
    EXPECT_LE(mostQueued, kMostQueued);
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(log.messages[i].data[0], static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(client->State(), ReadyState::Open);
  }
}

}  // namespace
}  // namespace Korvel::Testing
