// wss: the connection manager trusts the certificate authority named in the deployment settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ConnectionFixture.h"
#include "TestCertificates.h"
#include "korvel/common/DeploymentSettings.h"

namespace Korvel::Runtime::Testing {
namespace {

class SecureConnectTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A frame step of zero keeps game time still while frames are polled. With the base step of
    // 100 ms, the 200,000 frames allowed below could move the clock by 20,000 seconds and run out
    // timed waits.
    Engine::Player::UseManualClock(&clock, std::chrono::milliseconds(0));
    ResetSdkSettings();
    // Starts without an authority file, so a test trusts the server's issuer only if it sets one
    // itself.
    DeploymentSettings::Reset();
    DevServer::GameServerOptions options;
    const auto leaf = authority.Issue({"IP:127.0.0.1"});
    options.tls = DevServer::TlsIdentity{leaf.certificateChainPem, leaf.privateKeyPem};
    server = std::make_unique<DevServer::GameServer>(options);
    manager = Engine::GameObject::Create("net")->AddComponent<ClientManager>();
    manager->scheme = "wss";
    // The secure address names no port of its own; the loopback server's goes with the host.
    manager->ip = "127.0.0.1:" + std::to_string(server->Port());
    Engine::Player::RunFrames(1);
  }
  void TearDown() override {
    // The manager and channel let go of their connection before the server is destroyed.
    manager.reset();
    Korvel::Sdk::KorvelSetting::NetChannel.reset();
    EngineFixture::TearDown();
    server.reset();
    ResetSdkSettings();
    DeploymentSettings::Reset();
    std::filesystem::remove(caFile);
  }
  // An empty result means that no answer came within the limits, which differs from an answer of
  // false; a test expecting false therefore fails on a mere timeout.
  std::optional<bool> ConnectAndWait() {
    std::optional<bool> answer;
    manager->Connect("t", [&](bool ok) { answer = ok; });
    Engine::Player::RunUntil([&] { return answer.has_value(); },
                             {.maxFrames = 200'000, .wallTime = std::chrono::seconds(20)});
    return answer;
  }

  Korvel::Testing::TestAuthority authority;
  // Must stay declared after `authority`, since members are initialised in declaration order and
  // this one uses it. The process id keeps parallel runs from sharing a file.
  std::string caFile = authority.WriteCertificateFile("korvel-runtime-ca-" + std::to_string(getpid()) + ".pem");
  std::unique_ptr<DevServer::GameServer> server;
  std::shared_ptr<ClientManager> manager;
};

// The setting is made after SetUp has created the manager, so this also shows that the authority
// is read no earlier than the connect.
TEST_F(SecureConnectTest, OpensWithTheConfiguredAuthority) {
  DeploymentSettings::Set(SettingKeys::TlsCaFile, caFile);
  EXPECT_EQ(manager->WebSocketUrl("t"), "wss://127.0.0.1:" + std::to_string(server->Port()) + "/websocket?token=t");
  EXPECT_EQ(ConnectAndWait(), true);
  EXPECT_TRUE(manager->ConnectState());
}

// With no authority configured the TLS handshake fails, so the callback gets false and the server
// counts no accepted connection.
TEST_F(SecureConnectTest, AnUntrustedServerFailsTheAttempt) {
  EXPECT_EQ(ConnectAndWait(), false);
  EXPECT_EQ(server->Snapshot().accepted, 0);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
