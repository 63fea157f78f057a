// wss against a game server that serves TLS with a certificate authority made by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "EventLog.h"
#include "TestCertificates.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::Testing {
namespace {

using DevServer::GameRoutes;
using DevServer::GameServer;

// Each test gets its own authority, whose certificate goes to a temporary file that the client is
// told to trust. The process id in the file name keeps test processes running side by side from
// overwriting or removing one another's file.
class SecureClientTest : public ::testing::Test {
 protected:
  static DevServer::GameServerOptions Serving(const TestAuthority::Leaf& leaf) {
    DevServer::GameServerOptions options;
    options.tls = DevServer::TlsIdentity{leaf.certificateChainPem, leaf.privateKeyPem};
    return options;
  }

  void TearDown() override { std::filesystem::remove(caFile_); }

  // Runs one attempt and returns what it raised.
  EventLog Attempt(const std::string& url, const std::string& caFile,
                   std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30)) {
    EventLog log;
    WebSocket::ClientOptions options;
    options.caFile = caFile;
    options.handshakeTimeout = handshakeTimeout;
    auto client = Client::Create(url, options);
    // The log is attached before Connect, so the attempt's first event cannot be missed.
    log.Attach(*client);
    client->Connect();
    EXPECT_TRUE(PumpUntil(*client, [&] { return !log.kinds.empty(); }));
    // An opened connection is proved usable by one echo with id 9. Otherwise the wait goes on
    // until the client has finished, because the first event may be just the error, and callers
    // also compare the close that follows it.
    if (log.kinds == std::vector<std::string>{"open"}) {
      client->Send(Bytes(Request(GameRoutes::Echo, 9)));
      EXPECT_TRUE(PumpUntil(*client, [&] { return !log.messages.empty(); }));
    } else {
      EXPECT_TRUE(PumpUntil(*client, [&] { return client->Finished(); }));
    }
    return log;
  }

  TestAuthority authority_;
  // Initialised from authority_, so it has to stay declared after it.
  std::string caFile_ = authority_.WriteCertificateFile("korvel-test-ca-" + std::to_string(getpid()) + ".pem");
};

TEST_F(SecureClientTest, OpensWhenTheServerIsSignedByTheConfiguredAuthority) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1", "DNS:localhost"})));
  ASSERT_TRUE(server.Secure());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const EventLog log = Attempt("wss://" + host + ":" + std::to_string(server.Port()) + "/websocket?token=t", caFile_);
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"open", "message"})) << host;
    // EXPECT_EQ lets the test run on after a mismatch, so the index needs its own guard.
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
  // Looking for the word in the message tells a rejected certificate from other failures, such as
  // a refused connection, which would also give error and close.
  EXPECT_NE(log.errors.at(0).message.find("certificate"), std::string::npos) << log.errors.at(0).message;
  EXPECT_EQ(server.Snapshot().accepted, 0);
}

TEST_F(SecureClientTest, RefusesACertificateForAnotherHost) {
  // The client is given the right authority here, so the chain verifies and the host name is the
  // one thing that does not match.
  GameServer server(Serving(authority_.Issue({"DNS:game.example"})));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const EventLog log = Attempt("wss://" + host + ":" + std::to_string(server.Port()) + "/websocket?token=t", caFile_);
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"})) << host;
  }
  EXPECT_EQ(server.Snapshot().accepted, 0);
}

TEST_F(SecureClientTest, AMissingAuthorityFileFailsTheAttempt) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1"})));
  // The server and its certificate would suit this URL, which leaves the unreadable path as the
  // cause of the failure.
  const EventLog log = Attempt(server.Url("t"), "/nonexistent/korvel-ca.pem");
  EXPECT_EQ(log.kinds, (std::vector<std::string>{"error", "close"}));
}

// The TLS layer's reads and writes run on the lease holder's thread like plain ones, frames
// larger than a TLS record included.
TEST_F(SecureClientTest, ExchangesOnTheLeaseHoldersThreadToo) {
  GameServer server(Serving(authority_.Issue({"IP:127.0.0.1"})));
  WebSocket::ClientOptions options;
  options.caFile = caFile_;
  auto client = Client::Create(server.Url("t"), options);
  EventLog log;
  log.Attach(*client);
  // Taken before Connect, so that the TLS handshake also falls within the leased runs and not just
  // the frames after it.
  IoLease lease;
  client->Connect();
  ASSERT_TRUE(RunLeasedUntil(lease, *client, [&] { return !log.kinds.empty(); }));
  ASSERT_EQ(log.kinds, (std::vector<std::string>{"open"}));
  korvel::Sdk::StringValue payload;
  // A TLS record carries at most 16 KiB of plain text, so 64 KiB of payload plus its envelope
  // needs at least five records per frame.
  payload.set_value(std::string(64 * 1024, 't'));
  for (int id = 1; id <= 8; ++id) client->Send(Bytes(Request(GameRoutes::Echo, id, &payload)));
  ASSERT_TRUE(RunLeasedUntil(lease, *client, [&] { return log.messages.size() == 8; }));
  EXPECT_EQ(ReplyIds(log), OneTo(8));
}

TEST_F(SecureClientTest, AServerThatNeverAnswersTheTlsHandshakeIsGivenUpAtTheHandshakeTimeOut) {
  // A listening socket that nobody accepts from: the kernel completes TCP, nothing speaks TLS.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at zero for bind, so the kernel picked a free one. This call writes it back
  // into address, from which the URL below is built.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // With 200 ms in place of the helper's 30 seconds, the silent peer is given up well before the
  // test would seem to hang.
  const EventLog log = Attempt("wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/websocket?token=t",
                               caFile_, std::chrono::milliseconds(200));
  ::close(listener);
  ASSERT_EQ(log.kinds, (std::vector<std::string>{"error", "close"}));
  EXPECT_EQ(log.closes.at(0).code, WebSocket::kCloseAbnormal);
  // Both texts are required: the first shows that the attempt had got past TCP, the second that it
  // ended by time and not by a TLS error.
  EXPECT_NE(log.errors.at(0).message.find("TLS handshake failed"), std::string::npos) << log.errors.at(0).message;
  EXPECT_NE(log.errors.at(0).message.find("timeout"), std::string::npos) << log.errors.at(0).message;
}

}  // namespace
}  // namespace Korvel::Testing
