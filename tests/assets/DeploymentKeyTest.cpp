// The publisher key comes from the deployment settings when the caller names none.
#include <gtest/gtest.h>

#include "ContentFixture.h"
#include "korvel/assets/DeploymentContent.h"
#include "korvel/common/Base64.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets::Testing {
namespace {

// Settings are process-wide, so they are cleared on both sides of each test to keep a key from
// leaking into another one.
class DeploymentKeyTest : public ContentFixture {
 protected:
  void SetUp() override {
    DeploymentSettings::Reset();
    ContentFixture::SetUp();
    AddSource("Code/Game.dll.bytes", "code");
    Publish("v1");
  }
  void TearDown() override {
    ContentFixture::TearDown();
    DeploymentSettings::Reset();
  }
};

// Runs the same start with different key sources and checks at which step, initialization or
// manifest update, a bad key shows.
TEST_F(DeploymentKeyTest, ParametersWithoutAKeyTakeTheDeploymentsKey) {
  const std::string publisher = key.PublicKey().ToBase64();
  const std::string stranger = SigningKey::Generate().PublicKey().ToBase64();
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    bool callerGivesKey;
    // The expected status of each step; `errorPart` must appear in the error of every step
    // expected to fail.
    OperationStatus init, manifest;
    std::string errorPart;
  };
  // A well-formed but foreign key passes initialization and fails only when the manifest's
  // signature is checked, while a malformed or absent key fails at once. The last case sets the
  // stranger's key too, so its success proves that the caller's key was used.
  const Case cases[] = {
      {"the deployment's key", publisher, false, OperationStatus::Succeeded, OperationStatus::Succeeded, ""},
      {"another publisher's key", stranger, false, OperationStatus::Succeeded, OperationStatus::Failed, "signature"},
      {"a malformed key", std::string("not a key"), false, OperationStatus::Failed, OperationStatus::Failed,
       "content.publisher_key"},
      {"no key at all", std::nullopt, false, OperationStatus::Failed, OperationStatus::Failed, "no publisher key"},
      {"the caller's key wins", stranger, true, OperationStatus::Succeeded, OperationStatus::Succeeded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Relaunch();
    // Without this, the "no key at all" case would still see the malformed key set by the case
    // before it.
    DeploymentSettings::Reset();
    if (c.setting) DeploymentSettings::Set(SettingKeys::ContentPublisherKey, *c.setting);
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    HostParameters parameters = Host();
    // Host() fills in the fixture's key, so it has to be removed for the setting to matter.
    if (!c.callerGivesKey) parameters.publisherKey.reset();
    auto init = package->InitializeAsync(parameters);
    ASSERT_TRUE(PollUntilDone(*init));
    EXPECT_EQ(init->Status(), c.init) << init->Error();
    if (c.init == OperationStatus::Failed) {
      EXPECT_NE(init->Error().find(c.errorPart), std::string::npos) << init->Error();
    }
    // Requested even after a failed initialization: the operations must still finish, and the
    // manifest error must name the same cause.
    auto version = package->RequestPackageVersionAsync(false, 10);
    ASSERT_TRUE(PollUntilDone(*version));
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 10);
    ASSERT_TRUE(PollUntilDone(*manifest));
    EXPECT_EQ(manifest->Status(), c.manifest) << manifest->Error();
    if (c.manifest == OperationStatus::Failed) {
      EXPECT_NE(manifest->Error().find(c.errorPart), std::string::npos) << manifest->Error();
      EXPECT_EQ(package->ActiveManifest(), nullptr);
    }
  }
}

TEST_F(DeploymentKeyTest, TheContentSettingsAreReadByTheirKeys) {
  // Unset settings read as empty rather than throwing.
  EXPECT_FALSE(DeploymentContent::ConfiguredPublisherKey());
  EXPECT_FALSE(DeploymentContent::MainUrl());
  DeploymentSettings::Set(SettingKeys::ContentMainUrl, "http://127.0.0.1:1/main");
  DeploymentSettings::Set(SettingKeys::ContentFallbackUrl, "http://127.0.0.1:1/fallback");
  // The surrounding blanks and newline must not change the decoded key.
  DeploymentSettings::Set(SettingKeys::ContentPublisherKey, "  " + key.PublicKey().ToBase64() + "\n");
  EXPECT_EQ(DeploymentContent::MainUrl(), "http://127.0.0.1:1/main");
  EXPECT_EQ(DeploymentContent::FallbackUrl(), "http://127.0.0.1:1/fallback");
  EXPECT_EQ(DeploymentContent::ConfiguredPublisherKey()->Bytes(), key.PublicKey().Bytes());
  // Valid Base64 for 31 bytes, so the refusal is due to the key's length and not its encoding.
  DeploymentSettings::Set(SettingKeys::ContentPublisherKey, Korvel::Base64::Encode(std::string(31, 'k')));
  EXPECT_THROW((void)DeploymentContent::ConfiguredPublisherKey(), ArgumentError);
}

}  // namespace
}  // namespace Korvel::Assets::Testing
