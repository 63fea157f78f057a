/*
 * Checks the device-facing parts of the engine: the Java bridge that answers from the configured
 * device settings, the opening of URLs, and network reachability. Configure supplies what the
 * bridge reports, and a test walks the same calls an Android program would make to get it. The URL
 * opener and the reachability are process-wide, so the tests that replace them put them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/engine/Android.h"
#include "korvel/engine/Application.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::AndroidJavaClass;
using Engine::JavaObject;

// Follows the Android route to the version code. The activity supplies both the package manager
// and the package name, and getPackageInfo needs that name to match the configured package;
// versionCode is then read as a field, not called.
int ReadVersionCode() {
  AndroidJavaClass player(AndroidJavaClass::PlayerClassName);
  auto activity = player.GetStatic<JavaObject>("currentActivity");
  auto manager = activity->Call<JavaObject>("getPackageManager");
  auto name = activity->Call<std::string>("getPackageName");
  auto info = manager->Call<JavaObject>("getPackageInfo", name, 0);
  return info->Get<int>("versionCode");
}

class DeviceTest : public EngineFixture {};

TEST_F(DeviceTest, TheBridgeAnswersTheVersionCodeFromDeviceSettings) {
  Engine::Device::Configure({.packageName = "com.example.game", .versionCode = 42, .versionName = "4.2"});
  EXPECT_EQ(ReadVersionCode(), 42);
  // A second Configure must show in the next read, so the bridge may not keep the earlier code.
  Engine::Device::Configure({.packageName = "com.example.game", .versionCode = 7});
  EXPECT_EQ(ReadVersionCode(), 7);
}

TEST_F(DeviceTest, BridgeFailuresRaisePlatformErrors) {
  EXPECT_THROW(AndroidJavaClass("java.lang.Nothing"), Engine::AndroidJavaException);
  AndroidJavaClass player(AndroidJavaClass::PlayerClassName);
  auto activity = player.GetStatic<JavaObject>("currentActivity");
  // The method answers with text, so asking for an int is refused rather than converted.
  EXPECT_THROW(activity->Call<int>("getPackageName"), Engine::AndroidJavaException);
  EXPECT_THROW(activity->Call<void>("finishAffinity"), Engine::AndroidJavaException);
  auto manager = activity->Call<JavaObject>("getPackageManager");
  // Only the configured package is known; another name raises the error instead of returning an
  // empty object.
  EXPECT_THROW(manager->Call<JavaObject>("getPackageInfo", std::string("other.package"), 0),
               Engine::AndroidJavaException);
}

TEST_F(DeviceTest, OpenUrlOpensOnlyWebAddressesWithoutAShell) {
  std::vector<std::string> opened;
  // Replaces the real opener, so the test records addresses instead of starting a browser.
  Engine::Application::SetUrlOpener([&](const std::string& url) { opened.push_back(url); });
  EXPECT_TRUE(Engine::Application::OpenURL("https://example.com/notice?id=1"));
  // The scheme is compared without regard to case, and the address is passed on as it was written.
  EXPECT_TRUE(Engine::Application::OpenURL("HTTP://example.com"));
  // Refused in turn: two schemes that are not web addresses, an address with a space, and one
  // without a host.
  EXPECT_FALSE(Engine::Application::OpenURL("file:///etc/passwd"));
  EXPECT_FALSE(Engine::Application::OpenURL("javascript:alert(1)"));
  EXPECT_FALSE(Engine::Application::OpenURL("https://example.com/a b"));
  EXPECT_FALSE(Engine::Application::OpenURL("https://"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/notice?id=1", "HTTP://example.com"}));
  // One warning for each of the four refusals and none for the accepted addresses.
  EXPECT_EQ(Messages(Engine::LogType::Warning).size(), 4u);
  // The opener refers to the local vector, so it must be removed before that vector goes out of
  // scope.
  Engine::Application::SetUrlOpener(nullptr);
}

TEST_F(DeviceTest, ReachabilityIsADeviceSetting) {
  const auto reachable = Engine::Application::internetReachability();
  EXPECT_NE(reachable, Engine::NetworkReachability::NotReachable);
  // The setting is process-wide: leave it as the device had it for the tests that follow.
  struct Restore {
    Engine::NetworkReachability value;
    // Restoring in a destructor also covers a test that ends early. The value was read before the
    // change below, so it is the original one.
    ~Restore() { Engine::Application::SetInternetReachability(value); }
  } restore{reachable};
  Engine::Application::SetInternetReachability(Engine::NetworkReachability::NotReachable);
  EXPECT_EQ(Engine::Application::internetReachability(), Engine::NetworkReachability::NotReachable);
}

}  // namespace
