/*
 * Gives the bridge tests a common starting state and takes it down again. SetUp resets the engine,
 * the device and the static events of both bridges, hooks the log, then builds the object "SDK"
 * and runs one frame so that its handle starts. That start itself logs and calls the device, so
 * both records are emptied before the test body begins. Engine, device and events outlive a single
 * test, which is why TearDown clears them again.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/bridge/QuickSDKCore.h"
#include "korvel/bridge/QuickSdkEventHandle.h"
#include "korvel/channel/QuickSDK.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"

namespace bridge_test {

/// Clears every event of both bridges, so each test starts with no handler.
inline void ClearBridgeEvents() {
  QuickSdkEventHandle::OnInitSuccess.Clear();
  QuickSdkEventHandle::OnInitFailed.Clear();
  QuickSdkEventHandle::OnLoginSuccess.Clear();
  QuickSdkEventHandle::OnSwitchAccountSuccess.Clear();
  QuickSdkEventHandle::OnLoginFailed.Clear();
  QuickSdkEventHandle::OnLogoutSuccess.Clear();
  QuickSdkEventHandle::OnSucceed.Clear();
  QuickSdkEventHandle::OnFailed.Clear();
  QuickSdkEventHandle::OnPaySuccess.Clear();
  QuickSdkEventHandle::OnPayFailed.Clear();
  QuickSdkEventHandle::OnPayCancel.Clear();
  QuickSdkEventHandle::OnExitSuccess.Clear();
  QuickSdkEventHandle::OnPrivaceAgree.Clear();
  QuickSdkEventHandle::OnPrivaceRefuse.Clear();
  QuickSdkEventHandle::OnCallbackSuccess.Clear();
  QuickSdkEventHandle::OnCallbackFaild.Clear();
  QuickSDKCore::OnInitSuccess.Clear();
  QuickSDKCore::OnInitFailed.Clear();
  QuickSDKCore::OnLoginSuccess.Clear();
  QuickSDKCore::OnSwitchAccountSuccess.Clear();
  QuickSDKCore::OnLoginFailed.Clear();
  QuickSDKCore::OnLogoutSuccess.Clear();
  QuickSDKCore::OnSucceed.Clear();
  QuickSDKCore::OnFailed.Clear();
  QuickSDKCore::OnPaySuccess.Clear();
  QuickSDKCore::OnPayFailed.Clear();
  QuickSDKCore::OnPayCancel.Clear();
  QuickSDKCore::OnExitSuccess.Clear();
  QuickSDKCore::OnPrivaceAgree.Clear();
  QuickSDKCore::OnPrivaceRefuse.Clear();
  QuickSDKCore::OnCallbackSuccess.Clear();
  QuickSDKCore::OnCallbackFaild.Clear();
}

/// A fresh engine and device, the engine's information lines captured, and one started
/// `QuickSdkEventHandle` on the object "SDK" (registered as the channel's listener).
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    device().Reset();
    ClearBridgeEvents();
    // Both vectors grow by one entry for each message, so `types[i]` belongs to `lines[i]`; clear
    // them together to keep that.
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      lines.push_back(message);
      types.push_back(type);
    };
    sdkObject = Engine::GameObject::Create("SDK");
    handle = sdkObject->AddComponent<QuickSdkEventHandle>();
    Engine::Player::Step();  // the handle starts and registers
    // The start of the handle wrote its marker line and called setListener. Dropping both lets a
    // test compare `lines` and `CallNames()` with exact lists.
    lines.clear();
    types.clear();
    device().ClearCalls();
  }

  void TearDown() override {
    // Handlers often capture locals of the test body by reference. Those locals are gone by now,
    // so the handlers must go before anything can raise an event.
    ClearBridgeEvents();
    Engine::Player::Reset();
    device().Reset();
  }

  static Channel::SimulatedChannel& device() { return Channel::QuickSDK::getInstance().Device(); }

  /// Runs `count` frames, so results posted so far are delivered.
  static void Frames(int count = 1) {
    for (int i = 0; i < count; ++i) Engine::Player::Step();
  }

  std::shared_ptr<Engine::GameObject> sdkObject;
  std::shared_ptr<QuickSdkEventHandle> handle;
  std::vector<std::string> lines;
  std::vector<Engine::LogType> types;
};

}  // namespace bridge_test
