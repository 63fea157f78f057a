#include "korvel/common/DeploymentSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Korvel::DeploymentSettings;

class DeploymentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KORVEL_SETTINGS");
    ::unsetenv("KORVEL_AES_KEY");
    DeploymentSettings::Reset();
  }
  void TearDown() override { SetUp(); }

  std::filesystem::path WriteFile(const std::string& text) {
    auto path = std::filesystem::path(::testing::TempDir()) / "korvel-settings-test.json";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(DeploymentSettingsTest, FileValuesYieldToTheEnvironment) {
  ::setenv("KORVEL_SETTINGS", WriteFile(R"({"aes.key":"from-file","server.hosts":{"Local":"127.0.0.1"}})").c_str(), 1);
  EXPECT_EQ(DeploymentSettings::Get("aes.key"), "from-file");
  EXPECT_EQ(DeploymentSettings::FindJson("server.hosts")->at("Local"), "127.0.0.1");
  ::setenv("KORVEL_AES_KEY", "from-environment", 1);
  EXPECT_EQ(DeploymentSettings::Get("aes.key"), "from-environment");
}

TEST_F(DeploymentSettingsTest, MissingSettingsAreNoneOrAnError) {
  EXPECT_FALSE(DeploymentSettings::Find("content.main_url"));
  EXPECT_EQ(DeploymentSettings::GetOr("content.main_url", "fallback"), "fallback");
  EXPECT_THROW(DeploymentSettings::Get("content.main_url"), Korvel::InvalidOperationError);
}

TEST_F(DeploymentSettingsTest, LoadFileRefusesWhatIsNotAnObject) {
  EXPECT_THROW(DeploymentSettings::LoadFile(WriteFile("[1,2]")), Korvel::DecodingError);
  EXPECT_THROW(DeploymentSettings::LoadFile("/nonexistent/settings.json"), Korvel::DecodingError);
  DeploymentSettings::LoadFile(WriteFile(R"({"tls.ca_file":"/tmp/ca.pem"})"));
  EXPECT_EQ(DeploymentSettings::Get("tls.ca_file"), "/tmp/ca.pem");
}

TEST(DeploymentSettingsNames, EnvironmentNameOfAKey) {
  EXPECT_EQ(DeploymentSettings::EnvironmentName("content.main_url"), "KORVEL_CONTENT_MAIN_URL");
  EXPECT_EQ(DeploymentSettings::EnvironmentName("tls.ca-file"), "KORVEL_TLS_CA_FILE");
}

}  // namespace
