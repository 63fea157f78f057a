// The loopback game server's routes and fault switches, seen through a WebSocket client.
#include <gtest/gtest.h>

#include "EventLog.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::Testing {
namespace {

using DevServer::GameRoutes;
using DevServer::GameServer;

// Each test gets its own server, running on a manual clock, and one client already connected with
// the token "first".
class GameServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = Open(log_, "first");
  }

  std::shared_ptr<Client> Open(EventLog& log, const std::string& token) {
    auto client = Client::Create(server_.Url(token));
    log.Attach(*client);
    client->Connect();
    // Waits for the first event of whatever kind, so a refused connection, which raises "error",
    // ends the wait as well.
    EXPECT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
    if (log.kinds.front() == "open") {
      // Counts successful opens only, to match the server's accepted count. After one open and one
      // refusal, the next success waits for accepted == 2. The wait is needed because the client
      // can see its open before the server's stats show it.
      ++opened_;
      EXPECT_TRUE(server_.WaitUntil([&](const auto& stats) { return stats.accepted == opened_; },
                                    std::chrono::seconds(10)));
    }
    return client;
  }

  // Sends one envelope and returns the next message's envelope.
  korvel::Sdk::ExternalMessage Call(const korvel::Sdk::ExternalMessage& request) {
    // The reply is taken to be the message at this index, so earlier messages must already have
    // been pumped into the log; a late push would be mistaken for the reply.
    const std::size_t before = log_.messages.size();
    client_->Send(Bytes(request));
    EXPECT_TRUE(PumpUntil(*client_, [&] { return log_.messages.size() > before; }));
    // The expectation above does not return on a timeout, so this check keeps the index below in
    // range and yields an empty envelope.
    if (log_.messages.size() <= before) return {};
    return Envelope(log_.messages[before].data);
  }

  // An envelope with no field set serializes to zero bytes, so this sends the same empty frame as
  // the tests that pass an empty vector to Send.
  korvel::Sdk::ExternalMessage Heartbeat() { return Call(korvel::Sdk::ExternalMessage{}); }

  static std::int64_t TimeOf(const korvel::Sdk::ExternalMessage& reply) {
    korvel::Sdk::LongValue value;
    EXPECT_TRUE(value.ParseFromString(reply.data()));
    return value.value();
  }

  int opened_ = 0;
  // Declared before the server, which holds its address: members are destroyed in reverse order,
  // so the clock outlives the server.
  ManualClock clock_{1'000'000};
  GameServer server_{DevServer::GameServerOptions{.clock = &clock_}};
  // Declared before the client, whose handlers write into it, so the fixture lets go of the client
  // first.
  EventLog log_;
  std::shared_ptr<Client> client_;
};

TEST_F(GameServerTest, HeartbeatRepliesCarryTheShiftedServerClock) {
  auto reply = Heartbeat();
  EXPECT_EQ(reply.cmd_code(), 0);
  EXPECT_FALSE(reply.has_msg_id());
  EXPECT_EQ(reply.response_status(), 0);
  EXPECT_EQ(TimeOf(reply), 1'000'000);

  clock_.Advance(std::chrono::milliseconds(2500));
  server_.SetClockShift(std::chrono::milliseconds(-21'000));
  // 1'000'000 + 2500 - 21'000 = 981'500: the shift is added to the clock's current time and may be
  // negative.
  EXPECT_EQ(TimeOf(Heartbeat()), 1'000'000 + 2500 - 21'000);

  korvel::Sdk::LongValue shift;
  shift.set_value(40'000);
  EXPECT_EQ(Call(Request(GameRoutes::ShiftClock, 1, &shift)).response_status(), 0);
  // The route's shift replaces the earlier one. The result is 1'042'500; adding both shifts would
  // give 1'021'500.
  EXPECT_EQ(TimeOf(Heartbeat()), 1'000'000 + 2500 + 40'000);
}

TEST_F(GameServerTest, StopsAndResumesAnsweringHeartbeats) {
  server_.SetAnswerHeartbeats(false);
  client_->Send(std::vector<std::uint8_t>{});
  // Sent without Call, since no reply is due. Waiting for the count proves the server handled the
  // heartbeat while answers were off.
  ASSERT_TRUE(server_.WaitUntil([](const auto& stats) { return stats.heartbeats == 1; }, std::chrono::seconds(10)));
  // The next thing to arrive is the echo, not a heartbeat reply.
  EXPECT_EQ(Call(Request(GameRoutes::Echo, 4)).msg_id(), 4);

  korvel::Sdk::BoolValue resume;
  // The payload says whether to stop, so false turns the answers back on.
  resume.set_value(false);
  EXPECT_EQ(Call(Request(GameRoutes::StopHeartbeats, 5, &resume)).msg_id(), 5);
  EXPECT_EQ(Heartbeat().cmd_code(), 0);

  korvel::Sdk::BoolValue stop;
  stop.set_value(true);
  Call(Request(GameRoutes::StopHeartbeats, 6, &stop));
  client_->Send(std::vector<std::uint8_t>{});
  // An answered heartbeat would arrive ahead of the echo and be returned here in its place,
  // failing the id check.
  EXPECT_EQ(Call(Request(GameRoutes::Echo, 7)).msg_id(), 7);
}

TEST_F(GameServerTest, ErrorRouteRepliesWithStatusAndText) {
  auto plain = Call(Request(GameRoutes::Error, 1));
  EXPECT_EQ(plain.cmd_code(), 1);
  EXPECT_EQ(plain.cmd_merge(), GameRoutes::Error);
  EXPECT_EQ(plain.msg_id(), 1);
  EXPECT_EQ(plain.response_status(), GameRoutes::kDefaultErrorStatus);
  EXPECT_EQ(plain.valid_msg(), GameRoutes::kErrorText);

  // A payload overrides the default status that the request without one received above.
  korvel::Sdk::IntValue status;
  status.set_value(12);
  EXPECT_EQ(Call(Request(GameRoutes::Error, 2, &status)).response_status(), 12);

  auto unknown = Call(Request(DevServer::MergeRoute(9, 9), 3));
  EXPECT_NE(unknown.response_status(), 0);
}

TEST_F(GameServerTest, BroadcastReachesEveryConnection) {
  EventLog otherLog;
  auto other = Open(otherLog, "second");
  korvel::Sdk::StringValue text;
  text.set_value("hello");
  auto ack = Call(Request(GameRoutes::Broadcast, 8, &text));
  EXPECT_EQ(ack.msg_id(), 8);
  EXPECT_EQ(ack.response_status(), 0);
  // The sender gets the push too: its log holds the acknowledgement at index 0 and the push at
  // index 1, while the other client holds only the push.
  ASSERT_TRUE(PumpUntil(*client_, [&] { return log_.messages.size() == 2; }));
  ASSERT_TRUE(PumpUntil(*other, [&] { return otherLog.messages.size() == 1; }));
  for (const auto& push : {Envelope(log_.messages[1].data), Envelope(otherLog.messages[0].data)}) {
    EXPECT_EQ(push.cmd_code(), 1);
    EXPECT_EQ(push.cmd_merge(), GameRoutes::BroadcastPush);
    EXPECT_FALSE(push.has_msg_id());
    EXPECT_EQ(push.data(), text.SerializeAsString());
  }

  // Called on the server directly, with no request behind it, so no acknowledgement is involved
  // and the other client's second message is this push.
  server_.Broadcast(DevServer::MergeRoute(3, 4), {0x08, 0x01});
  ASSERT_TRUE(PumpUntil(*other, [&] { return otherLog.messages.size() == 2; }));
  EXPECT_EQ(Envelope(otherLog.messages[1].data).cmd_merge(), DevServer::MergeRoute(3, 4));
}

TEST_F(GameServerTest, KickRepliesWithStatusMinus1007) {
  auto reply = Call(Request(GameRoutes::Kick, 3));
  EXPECT_EQ(reply.msg_id(), 3);
  EXPECT_EQ(reply.response_status(), -1007);

  // The same client receives this second notice, which shows that the kick route left its
  // connection open.
  server_.Kick();
  ASSERT_TRUE(PumpUntil(*client_, [&] { return log_.messages.size() == 2; }));
  EXPECT_EQ(Envelope(log_.messages[1].data).response_status(), -1007);
}

TEST_F(GameServerTest, FaultRoutesSendGarbageAndCloseWithACode) {
  client_->Send(Bytes(Request(GameRoutes::SendGarbage, 1)));
  ASSERT_TRUE(PumpUntil(*client_, [&] { return log_.messages.size() == 2; }));
  // Compared as raw bytes because Envelope would fail the test on data that does not parse. The
  // normal reply follows as the second message.
  EXPECT_EQ(log_.messages[0].data, (std::vector<std::uint8_t>{0x32, 0x05, 0x08}));
  EXPECT_EQ(Envelope(log_.messages[1].data).msg_id(), 1);

  korvel::Sdk::IntValue code;
  code.set_value(4001);
  client_->Send(Bytes(Request(GameRoutes::CloseWithCode, 2, &code)));
  // Waits for the end of the connection instead of using Call, which would fail if no reply came
  // before the close.
  ASSERT_TRUE(PumpUntil(*client_, [&] { return client_->Finished(); }));
  EXPECT_EQ(log_.closes.at(0).code, 4001);
}

TEST_F(GameServerTest, RefuseRouteTurnsAwayNewConnectionsOnly) {
  korvel::Sdk::BoolValue refuse;
  refuse.set_value(true);
  EXPECT_EQ(Call(Request(GameRoutes::RefuseConnections, 1, &refuse)).response_status(), 0);
  EventLog refusedLog;
  auto refused = Open(refusedLog, "late");
  EXPECT_EQ(refusedLog.kinds.front(), "error");
  EXPECT_EQ(server_.Snapshot().refused, 1);
  EXPECT_EQ(Call(Request(GameRoutes::Echo, 2)).msg_id(), 2);  // the open one carries on

  server_.SetRefuseConnections(false);
  EventLog laterLog;
  auto later = Open(laterLog, "later");
  EXPECT_EQ(laterLog.kinds, std::vector<std::string>{"open"});
  // The refused token "late" is absent: the list holds accepted connections only, in the order
  // they opened.
  EXPECT_EQ(server_.Snapshot().tokens, (std::vector<std::string>{"first", "later"}));
}

TEST_F(GameServerTest, DecodesPercentEncodedTokens) {
  EventLog log;
  auto client = Open(log, "%E4%BD%A0%20%2B%26x");
  ASSERT_EQ(log.kinds, std::vector<std::string>{"open"});
  // The three escapes %E4%BD%A0 become the UTF-8 bytes of one character, %20 a space, %2B a plus
  // and %26 an ampersand. The final x shows that the decoded ampersand does not end the token as a
  // query separator would.
  EXPECT_EQ(server_.Snapshot().tokens.back(), "\xE4\xBD\xA0 +&x");
}

}  // namespace
}  // namespace Korvel::Testing
