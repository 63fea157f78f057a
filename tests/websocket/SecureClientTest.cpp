// wss against a game server that serves TLS with a certificate authority made by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "EventLog.h"
#include "TestCertificates.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::Testing {
namespace {

using DevServer::GameRoutes;
using DevServer::GameServer;

class SecureClientTest : public ::testing::Test {
 protected:
  static DevServer::GameServerOptions Serving(const TestAuthority::Leaf& leaf) {
    DevServer::GameServerOptions options;
    options.tls = DevServer::TlsIdentity{leaf.certificateChainPem, leaf.privateKeyPem};
    return options;
  }

  void TearDown() override { std::filesystem::remove(caFile_); }

  // Runs one attempt and returns what it raised.
  EventLog Attempt(const std::string& url, const std::string& caFile) {
    EventLog log;
    WebSocket::ClientOptions options;
    options.caFile = caFile;
    auto client = Client::Create(url, options);
    log.Attach(*client);
    client->Connect();
    EXPECT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
    if (log.kinds == std::vector<std::string>{"open"}) {
      client->Send(Bytes(Request(GameRoutes::Echo, 9)));
      EXPECT_TRUE(PumpUntil(*client, [&] { return !log.messages.empty(); }));
    } else {
      EXPECT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
    }
    return log;
  }

  TestAuthority authority_;
  std::string caFile_ = authority_.WriteCertificateFile("korvel-test-ca-" + std::to_string(getpid()) + ".pem");
};

TEST_F(SecureClientTest, OpensWhenTheServerIsSignedByTheConfiguredAuthority) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1", "DNS:localhost"})));
  ASSERT_TRUE(server.Secure());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const EventLog log =
        Attempt("wss://" + host + ":" + std::to_string(server.Port()) + "/websocket?token=t", caFile_);
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message"})) << host;
    if (!log.messages.empty()) {
      EXPECT_EQ(Envelope(log.messages[0].data).msg_id(), 9);
    }
  }
}

TEST_F(SecureClientTest, RefusesAServerTheSystemStoreDoesNotTrust) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1"})));
  const EventLog log = Attempt(server.Url("t"), /*caFile=*/"");
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"}));
  EXPECT_EQ(log.closes.at(0).code, WebSocket::kCloseAbnormal);
  EXPECT_NE(log.errors.at(0).message.find("certificate"), std::string::npos) << log.errors.at(0).message;
  EXPECT_EQ(server.Snapshot().accepted, 0);
}

TEST_F(SecureClientTest, RefusesACertificateForAnotherHost) {
  GameServer server(Serving(authority_.Issue({"DNS:game.example"})));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const EventLog log =
        Attempt("wss://" + host + ":" + std::to_string(server.Port()) + "/websocket?token=t", caFile_);
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"})) << host;
  }
  EXPECT_EQ(server.Snapshot().accepted, 0);
}

TEST_F(SecureClientTest, AMissingAuthorityFileFailsTheAttempt) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1"})));
  const EventLog log = Attempt(server.Url("t"), "/nonexistent/korvel-ca.pem");
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"}));
}

}  // namespace
}  // namespace Korvel::Testing
