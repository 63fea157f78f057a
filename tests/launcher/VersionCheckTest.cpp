#include "LauncherFixture.h"

#include "TestCertificates.h"
#include "korvel/launcher/LoadCryptoHelper.h"

namespace launcher_test {
namespace {

using Reply = HttpTestServer::Reply;
using namespace std::chrono_literals;

// One server reply with the outcome it must lead to. An accepted build leaves both pages at 0. A
// refused one moves the loading page to 1, with hint page 1 for a build that is too old, 2 for a
// reply that cannot be used and 0 when the server answers with another code.
struct CheckCase {
  const char* name;
  int status;
  std::string body;
  int installed;
  bool accepted;
  int loadingPage;
  int hintPage;
  // True for failures, which write one " Error: " line; a plain refusal writes none.
  bool errorLine;
};

class VersionCheckTest : public LauncherTest {
 protected:
  // Runs the boot with the version server answering `status` and `body`; returns when the check
  // has settled (the loading view moved or the package preparation began).
  void Check(int status, const std::string& body, int installed) {
    // The version code has to be configured before the scene loads, because the check runs by
    // itself during the boot.
    Engine::DeviceSettings settings;
    settings.versionCode = installed;
    Engine::Device::Configure(settings);
    // Status and body are captured by value, since the fixture keeps the handler after this call
    // and its arguments have ended.
    versionReply = [status, body](const HttpTestServer::Request&) {
      return Reply{status, status == 200 ? "OK" : "Service Unavailable", body, "application/json"};
    };
    // Offline mode over an empty folder: an accepted build starts the preparation, which then
    // fails harmlessly on its own.
    LoadStartScene({{"PlayMode", 1}});
    // ASSERT_TRUE inside a helper returns from Check alone; the calling test carries on with its
    // own expectations.
    ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1 || PreparationStarted(); }));
    // The wait ends at the first sign of an outcome, so a few more frames let the hint page and
    // log lines follow before the caller looks.
    Frames(3);
  }
};

TEST_F(VersionCheckTest, EveryRowOfTheReplyTable) {
  // Nested 8,000 deep: within the 16 KiB the check takes.
  const std::string deep = std::string(8000, '[') + std::string(8000, ']');
  const std::vector<CheckCase> cases = {
      {"data number equal", 200, R"({"code":200,"message":"x","data":7})", 7, true, 0, 0, false},
      {"data text equal", 200, R"({"code":200,"data":"7"})", 7, true, 0, 0, false},
      {"data text with blanks", 200, R"({"code":200,"data":" 7 "})", 8, true, 0, 0, false},
      {"installed older, number", 200, R"({"code":200,"data":7})", 6, false, 1, 1, false},
      {"installed older, text", 200, R"({"code":200,"data":"7"})", 6, false, 1, 1, false},
      {"data 7.5", 200, R"({"code":200,"data":7.5})", 7, false, 1, 2, true},
      {"data null", 200, R"({"code":200,"data":null})", 7, false, 1, 2, true},
      {"data absent", 200, R"({"code":200})", 7, false, 1, 2, true},
      {"data beyond 32 bits", 200, R"({"code":200,"data":"4294967297"})", 7, false, 1, 2, true},
      {"code 500", 200, R"({"code":500,"message":"refused","data":1})", 7, false, 1, 0, false},
      {"code absent", 200, R"({"data":1})", 7, false, 1, 0, false},
      {"reply null", 200, "null", 7, false, 1, 2, true},
      {"reply empty", 200, "", 7, false, 1, 2, true},
      {"reply not JSON", 200, "<html>", 7, false, 1, 2, true},
      {"reply a list", 200, "[1,2]", 7, false, 1, 2, true},
      {"code of the wrong kind", 200, R"({"code":"two hundred"})", 7, false, 1, 2, true},
      {"HTTP 503", 503, "down for maintenance", 7, false, 1, 2, true},
      {"message a number", 200, R"({"code":200,"message":0,"data":1})", 7, true, 0, 0, false},
      {"message an object", 200, R"({"code":200,"message":{"a":[1]},"data":1})", 7, true, 0, 0, false},
      {"reply nested 8,000 deep", 200, deep, 7, false, 1, 2, true},
      {"data nested 8,000 deep", 200, R"({"code":200,"data":)" + deep + "}", 7, false, 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Check(c.status, c.body, c.installed);
    EXPECT_EQ(PreparationStarted(), c.accepted);
    EXPECT_EQ(LoadingPage(), c.loadingPage);
    EXPECT_EQ(HintPage(), c.hintPage);
    const auto failures = LinesWith(" Error: ");
    EXPECT_EQ(failures.size(), c.errorLine ? 1u : 0u);
    if (c.errorLine && !failures.empty()) {
      const auto errors = Messages(Engine::LogType::Error);
      EXPECT_NE(std::find(errors.begin(), errors.end(), failures.front()), errors.end()) << "an error-level line";
    }
  }
}

TEST_F(VersionCheckTest, EveryRefusalOrFailureReportsItsCauseOnce) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int installed;
    std::vector<std::string> causeHolds;  // empty: no report
  };
  const std::vector<Case> cases = {
      {"accepted", 200, R"({"code":200,"data":7})", 7, {}},
      {"code 500",
       200,
       R"({"code":500,"message":"refused","data":1})",
       7,
       {"answered code 500", "/api/userRole/getVersion"}},
      {"too old",
       200,
       R"({"code":200,"data":8})",
       7,
       {"version code 7", "the 8 the game server", "install a newer build"}},
      {"HTTP 503", 503, "down for maintenance", 7, {"HTTP status 503"}},
      {"reply not JSON", 200, "<html>", 7, {"reply to the version check", "cannot be used"}},
      {"reply nested 8,000 deep",
       200,
       std::string(8000, '[') + std::string(8000, ']'),
       7,
       {"reply to the version check", "cannot be used", "nested more than 128 levels deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Check(c.status, c.body, c.installed);
    // An accepted build goes on to the (here empty, so failing) content update.
    std::erase_if(stops, [](const auto& stop) { return stop.step != LaunchReports::Stop::Step::VersionCheck; });
    if (c.causeHolds.empty()) {
      EXPECT_TRUE(stops.empty());
      continue;
    }
    ASSERT_EQ(stops.size(), 1u);
    for (const auto& part : c.causeHolds) EXPECT_NE(stops[0].cause.find(part), std::string::npos) << stops[0].cause;
    EXPECT_EQ(stops[0].cause.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(stops[0].cause.find("maintenance"), std::string::npos) << "the reply body stays out";
  }
}

TEST_F(VersionCheckTest, AnUnreachableServerOrAnUnsignableCheckIsReported) {
  // The port must be replaced before the scene loads, as the check sends its request during the
  // boot.
  httpPort = HttpTestServer::ClosedPort();
  LoadStartScene({{"PlayMode", 1}});
  ASSERT_TRUE(RunUntil([&] { return !stops.empty(); }));
  EXPECT_NE(stops[0].cause.find("cannot reach the game server"), std::string::npos) << stops[0].cause;

  TearDown();
  SetUp();
  // AES takes keys of 16, 24 or 32 bytes, so a key of 31 is present but cannot be used and signing
  // fails. It is set after SetUp and before the scene loads so that this boot reads it.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AesKey, RandomBase64(31));
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return !stops.empty(); }));
  EXPECT_NE(stops[0].cause.find("cannot be signed"), std::string::npos) << stops[0].cause;
  EXPECT_NE(stops[0].cause.find("aes.key"), std::string::npos) << stops[0].cause;
  // The cause may name the setting, as the line above requires, but must not contain its value.
  EXPECT_EQ(stops[0].cause.find(Korvel::DeploymentSettings::Get(Korvel::SettingKeys::AesKey)), std::string::npos);
}

TEST_F(VersionCheckTest, HttpErrorLineHoldsTheRequestsErrorTextAndTheBody) {
  Check(503, "down for maintenance", 7);
  const auto failures = LinesWith(" Error: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("503"), std::string::npos) << failures[0];
  // The log line does carry the reply body, on a new line after the request's error text, whereas
  // the reported cause leaves it out.
  EXPECT_NE(failures[0].find("\ndown for maintenance"), std::string::npos) << failures[0];
}

TEST_F(VersionCheckTest, ServerDownShowsTheNoConnectionHint) {
  httpPort = HttpTestServer::ClosedPort();
  LoadStartScene({{"PlayMode", 1}});
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  // An unreachable server has its own hint page, 3, apart from the 2 shown when a reply arrives
  // but cannot be used.
  EXPECT_EQ(HintPage(), 3);
  EXPECT_EQ(LinesWith(" Error: ").size(), 1u);
  EXPECT_FALSE(PreparationStarted());
}

TEST_F(VersionCheckTest, TheSignedTokenDecryptsToTypeAndTimestamp) {
  std::string sign;
  // The handler runs during the wait below and fills sign before it answers, so page 1 implies
  // that the token has been captured.
  versionReply = [&sign, this](const HttpTestServer::Request& request) {
    sign = json::parse(request.body).at("sign").get<std::string>();
    return Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  const std::string plain = LoadCryptoHelper::Decrypt(sign, aesKey, aesIv);
  ASSERT_EQ(plain.rfind("type=1&timestamp=", 0), 0u) << plain;
  const std::string digits = plain.substr(std::string("type=1&timestamp=").size());
  // Present-day Unix time has thirteen digits in milliseconds and ten in seconds, so the length
  // pins the unit.
  EXPECT_EQ(digits.size(), 13u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find(sign), std::string::npos) << "the token never reaches the log";
    EXPECT_EQ(line.message.find(aesKey), std::string::npos) << "the key never reaches the log";
  }
}

TEST_F(VersionCheckTest, MissingKeyStopsBeforeSendingAndLeavesTheViewAlone) {
  Korvel::DeploymentSettings::Reset();  // no AES key or IV
  LoadStartScene();
  // Both conditions are needed: the log line proves that the check began, and the exception proves
  // that it has already failed.
  ASSERT_TRUE(RunUntil([&] { return Logged(" start check vesion") && !Messages(Engine::LogType::Exception).empty(); }));
  Frames(5);
  EXPECT_EQ(versionServer->Received().size(), 0u);
  // Without a key the check ends in an exception before any reply is judged, so neither page moves
  // and no hint is shown.
  EXPECT_EQ(LoadingPage(), 0);
  EXPECT_EQ(HintPage(), 0);
  // The failure appears as a logged exception, not as the " Error: " line that request and reply
  // failures write.
  EXPECT_TRUE(LinesWith(" Error: ").empty());
}

TEST_F(VersionCheckTest, ACipherFailureWhileSigningIsAnUnhandledErrorOfTheCheck) {
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AesKey, RandomBase64(31));
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return !Messages(Engine::LogType::Exception).empty(); }));
  Frames(3);
  // The wait above guarantees at least one exception message, so front() is valid here.
  EXPECT_NE(Messages(Engine::LogType::Exception).front().find("加密失败"), std::string::npos);
  // The token is part of the request body, so a failed signing leaves nothing to send.
  EXPECT_EQ(versionServer->Received().size(), 0u);
  EXPECT_EQ(LoadingPage(), 0);
}

// The check's request ends by its limits, on the failure road of a request that failed.
TEST_F(VersionCheckTest, AServerThatStopsTalkingEndsTheCheckAsAFailedConnection) {
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  const Case cases[] = {
      {"no answer", HttpTestServer::SaysNothing(), "the server sent nothing for 300 ms"},
      {"a byte every 50 ms", HttpTestServer::SendsAByteEvery(50ms), "the request took longer than 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::WebRequestSilenceTimeout, 300);
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::WebRequestTotalTimeout, 1000);
    versionReply = [&c](const HttpTestServer::Request&) { return c.reply; };
    LoadStartScene({{"PlayMode", 1}});
    ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
    EXPECT_EQ(HintPage(), 3);
    EXPECT_FALSE(PreparationStarted());
    const auto failures = LinesWith(" Error: ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.error), std::string::npos) << failures[0];
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].cause.find("the game server did not answer the version check at http://127.0.0.1:"),
              std::string::npos)
        << stops[0].cause;
    EXPECT_NE(stops[0].cause.find(c.error), std::string::npos) << stops[0].cause;
  }
}

TEST_F(VersionCheckTest, AReplyOverAFewKilobytesFailsTheCheckUnread) {
  // Valid, and accepting, but far larger than a version reply ever is.
  Check(200, R"({"code":200,"data":7,"message":")" + std::string(20000, 'x') + R"("})", 7);
  EXPECT_FALSE(PreparationStarted());
  EXPECT_EQ(LoadingPage(), 1);
  EXPECT_EQ(HintPage(), 2);
  const auto failures = LinesWith(" Error: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("the reply is larger than 16384 bytes"), std::string::npos) << failures[0];
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].cause.find("the reply is larger than 16384 bytes"), std::string::npos) << stops[0].cause;
}

TEST_F(VersionCheckTest, ASignedCheckOverHttpsIsNeverRedirectedToClearText) {
  Korvel::Testing::TestAuthority authority;
  const auto leaf = authority.Issue({"IP:127.0.0.1"});
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::TlsCaFile, authority.WriteCertificateFile("version-ca.pem"));
  // The plain server would accept the build; the secure one sends the check there.
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(httpPort) + "/api/userRole/getVersion";
  HttpTestServer secure(
      [&plainUrl](const HttpTestServer::Request&) {
        return Reply{308, "Permanent Redirect", "", "text/plain", "Location: " + plainUrl + "\r\n"};
      },
      HttpTestServer::Tls{leaf.certificateChainPem, leaf.privateKeyPem});
  clientManagerFields = {{"ipType", "Official"}, {"ip", "127.0.0.1:" + std::to_string(secure.port())}};
  LoadStartScene({{"PlayMode", 1}});
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1 || PreparationStarted(); }));
  Frames(3);
  EXPECT_FALSE(PreparationStarted());
  EXPECT_EQ(HintPage(), 3);
  EXPECT_EQ(secure.Received().size(), 1u);
  EXPECT_TRUE(versionServer->Received().empty()) << "the signed check went out in clear text";
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].cause.find("the version check at https://127.0.0.1:"), std::string::npos) << stops[0].cause;
  EXPECT_NE(stops[0].cause.find("is refused: a request made over https is only redirected to https"), std::string::npos)
      << stops[0].cause;
}

}  // namespace
}  // namespace launcher_test
