// The HTTP side of the development game server: the signed version check, its fault switches and
// the announcement document over HTTPS.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameHttpServer.h"
#include "HttpClient.h"
#include "TestCertificates.h"
#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/client/Crypto/Base64.h"
#include "korvel/common/Clock.h"
#include "korvel/common/Json.h"

namespace {

using namespace Korvel::DevServer;

// Runs a real development server inside the test process and talks to it through HTTP calls on the
// port it reports. The fixture freezes the server's clock at one instant, then encrypts timestamps
// relative to that instant with the key and IV the server was given, so each token's age is exact
// to the millisecond. The tests post such tokens, read the JSON answers, and compare the server's
// own counters with what was sent. The TLS test stands apart from the fixture and builds its own
// certificate authority and server. Keys come from a fixed byte pattern, so runs are repeatable
// and a different seed gives a different key.
std::string KeyOf(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> key(bytes);
  for (std::size_t i = 0; i < bytes; ++i) key[i] = static_cast<std::uint8_t>(seed + i * 13);
  return Korvel::Cipher::ToBase64(key);
}

constexpr std::int64_t kNow = 1'800'000'000'000;

// Each test gets a fresh server, so counters start at zero and no fault switch or changed version
// carries over to the next test.
class GameHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time is set before the server starts, so no request can meet an unset clock.
    clock.SetUnixMillis(kNow);
    GameHttpServer::Options options;
    options.base64Key = key;
    options.base64IV = iv;
    options.requiredVersion = 7;
    options.clock = &clock;
    server = std::make_unique<GameHttpServer>(options);
    server->Start();
  }

  // An empty withKey means the server's own key; passing another one makes a token the server
  // cannot accept. The IV is the same either way.
  std::string Token(std::int64_t stamp, const std::string& withKey = {}) const {
    return Korvel::Cipher::EncryptText("type=1&timestamp=" + std::to_string(stamp), withKey.empty() ? key : withKey,
                                       iv);
  }

  // Takes the body as raw text so that a test can also send what is not valid JSON.
  ShellTest::HttpReply Check(const std::string& body) {
    return ShellTest::HttpCall(server->Port(), "POST", "/api/userRole/getVersion", body);
  }
  ShellTest::HttpReply CheckWithToken(const std::string& token) {
    return Check(nlohmann::json({{"type", 1}, {"sign", token}}).dump());
  }

  const std::string key = KeyOf(32, 3);
  const std::string iv = KeyOf(16, 77);
  // The server holds a pointer to this clock, so it must stay declared before the server: members
  // are destroyed in reverse order, and the server goes first.
  Korvel::ManualClock clock;
  std::unique_ptr<GameHttpServer> server;
};

TEST_F(GameHttpServerTest, AFreshTokenGetsTheRequiredVersion) {
  auto reply = CheckWithToken(Token(kNow - 1000));
  ASSERT_EQ(reply.status, 200);
  auto json = nlohmann::json::parse(reply.body);
  EXPECT_EQ(json["code"], 200);
  EXPECT_EQ(json["data"], 7);
  EXPECT_TRUE(json["message"].is_string());
  EXPECT_EQ(server->Snapshot().accepted, 1u);
}

TEST_F(GameHttpServerTest, TokensAreCheckedForKeyTypeAndAFiveMinuteWindow) {
  struct Case {
    std::string name;
    std::string body;
    int code;
  };
  // 300,000 ms. Both edges belong to the window: a stamp exactly that far from kNow passes, and
  // one millisecond more, 300,001, gets 403.
  const std::int64_t fiveMinutes = 5 * 60 * 1000;
  // The type here is the one in the JSON, while Token always signs type=1. Passing 2 therefore
  // makes the two disagree, which is refused although the token itself is good.
  auto body = [](const std::string& token, int type = 1) {
    return nlohmann::json({{"type", type}, {"sign", token}}).dump();
  };
  const std::vector<Case> cases = {
      {"just inside the past edge", body(Token(kNow - fiveMinutes)), 200},
      {"just inside the future edge", body(Token(kNow + fiveMinutes)), 200},
      {"stale", body(Token(kNow - fiveMinutes - 1)), 403},
      {"from the future", body(Token(kNow + fiveMinutes + 1)), 403},
      {"another key", body(Token(kNow, KeyOf(32, 9))), 403},
      {"not cipher text", body("not base64 at all"), 403},
      {"another text", body(Korvel::Cipher::EncryptText("type=2&timestamp=" + std::to_string(kNow), key, iv)), 403},
      {"timestamp not digits", body(Korvel::Cipher::EncryptText("type=1&timestamp=12a", key, iv)), 403},
      {"another request type", body(Token(kNow), 2), 403},
      {"no sign", R"({"type":1})", 400},
      {"not JSON", "type=1", 400},
      {"JSON null", "null", 400},
  };
  for (const auto& c : cases) {
    auto reply = Check(c.body);
    // Refusals also travel as HTTP 200; the verdict is the "code" inside the JSON. 400 stands for
    // a body without a usable request, 403 for a sign that does not hold.
    ASSERT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(nlohmann::json::parse(reply.body)["code"], c.code) << c.name;
    if (c.code != 200) {
      EXPECT_FALSE(nlohmann::json::parse(reply.body).contains("data")) << c.name;
    }
  }
}

TEST_F(GameHttpServerTest, FaultSwitchesShapeTheReply) {
  // Each SetFault replaces the one before, so no reset is needed between the steps. This one
  // changes the HTTP status itself, while Code500 below keeps HTTP 200 and puts the failure in the
  // JSON.
  server->SetFault(VersionFault::ServiceUnavailable);
  EXPECT_EQ(CheckWithToken(Token(kNow)).status, 503);

  server->SetFault(VersionFault::Code500);
  auto reply = CheckWithToken(Token(kNow));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["code"], 500);

  server->SetFault(VersionFault::DataFraction);
  // The required version 7 comes back as 7.5, a number that is not an integer.
  EXPECT_EQ(nlohmann::json::parse(CheckWithToken(Token(kNow)).body)["data"], 7.5);

  server->SetFault(VersionFault::DataAbsent);
  auto absent = nlohmann::json::parse(CheckWithToken(Token(kNow)).body);
  EXPECT_EQ(absent["code"], 200);
  EXPECT_FALSE(absent.contains("data"));

  server->SetFault(VersionFault::DataAsString);
  EXPECT_EQ(nlohmann::json::parse(CheckWithToken(Token(kNow)).body)["data"], "7");
}

TEST_F(GameHttpServerTest, ControlEndpointsSwitchFaultsAndTheRequiredVersion) {
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "POST", "/_devserver/version-fault?kind=503").status, 200);
  EXPECT_EQ(CheckWithToken(Token(kNow)).status, 503);
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "POST", "/_devserver/version-fault?kind=bogus").status, 400);
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "POST", "/_devserver/version-fault?kind=none").status, 200);
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "POST", "/_devserver/required-version?value=12").status, 200);
  EXPECT_EQ(nlohmann::json::parse(CheckWithToken(Token(kNow)).body)["data"], 12);
  auto stats = nlohmann::json::parse(ShellTest::HttpCall(server->Port(), "GET", "/_devserver/version-stats").body);
  // Only the two version checks count: the one answered 503 is the refused one, the one answered
  // 12 the accepted one. The control calls and this stats request are left out.
  EXPECT_EQ(stats["requests"], 2);
  EXPECT_EQ(stats["accepted"], 1);
  EXPECT_EQ(stats["refused"], 1);
}

TEST_F(GameHttpServerTest, UnknownPathsAndMethodsAreNotFound) {
  // The path exists for POST; with GET it is answered 404, like an unknown path.
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "GET", "/api/userRole/getVersion").status, 404);
  EXPECT_EQ(ShellTest::HttpCall(server->Port(), "GET", "/../etc/passwd").status, 404);
}

TEST(GameHttpServerTls, ServesTheAnnouncementOverHttps) {
  Korvel::Testing::TestAuthority authority;
  // The certificate must name the address the client connects to, and the client is handed the
  // authority's certificate below to verify it against.
  auto leaf = authority.Issue({"IP:127.0.0.1"});
  GameHttpServer::Options options;
  options.portName = "announcement";
  options.base64Key = KeyOf(32, 1);
  options.base64IV = KeyOf(16, 2);
  options.announcement.description = "今晚维护";
  options.tls = TlsIdentity{leaf.certificateChainPem, leaf.privateKeyPem};
  GameHttpServer server(options);
  server.Start();
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // port number open.
  EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(server.Ports().at(0).first, "announcement");
  auto reply = ShellTest::HttpCall(server.Port(), "GET", "/gonggao.json", {}, &authority.CertificatePem());
  ASSERT_EQ(reply.status, 200);
  auto json = nlohmann::json::parse(reply.body);
  for (const char* member : {"name", "appName", "version", "time", "description"})
    EXPECT_TRUE(json.contains(member)) << member;
  EXPECT_EQ(json["description"], "今晚维护");
  EXPECT_EQ(server.Snapshot().announcements, 1u);
  server.Stop();
  server.Stop();  // idempotent
}

}  // namespace
