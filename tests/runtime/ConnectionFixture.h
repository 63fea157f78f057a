#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/client/ClientManager.h"
#include "korvel/client/KorvelWebSocket.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/devserver/GameServer.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/SimpleListenMessageCallback.h"

namespace Korvel::Runtime::Testing {

using Korvel::Testing::EngineFixture;

/// The SDK's process-wide settings as a fresh process has them (quiet log sink).
inline void ResetSdkSettings() {
  using Korvel::Sdk::KorvelSetting;
  KorvelSetting::NetChannel.reset();
  KorvelSetting::ListenMessageCallback = std::make_shared<Korvel::Sdk::SimpleListenMessageCallback>();
  KorvelSetting::GameGameConsole = std::make_shared<MyGameConsole>();
  KorvelSetting::RequestCommandTimeout = 3000;
  KorvelSetting::EnableDevMode = false;
  KorvelSetting::Url = "ws://127.0.0.1:10100/websocket";
  ClientManager::CurrentTimeMillis = 0;
}

/// An engine whose time moves only when the test moves it (frames take no time), a loopback game
/// server on the same clock, and helpers that run frames until something has happened.
class ConnectionFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Engine::Player::UseManualClock(&clock, std::chrono::milliseconds(0));
    ResetSdkSettings();
    DevServer::GameServerOptions options;
    options.clock = &clock;
    server = std::make_unique<DevServer::GameServer>(options);
  }
  void TearDown() override {
    Korvel::Sdk::KorvelSetting::NetChannel.reset();
    EngineFixture::TearDown();
    server.reset();
    ResetSdkSettings();
  }

  /// Runs frames until `condition` holds (bounded in frames and real time).
  bool RunUntil(const std::function<bool()>& condition) {
    return Engine::Player::RunUntil(condition, {.maxFrames = 200'000, .wallTime = std::chrono::seconds(20)});
  }
  /// Moves the device clock (and game time) by `by`, then runs one frame.
  void Tick(std::chrono::milliseconds by) {
    clock.Advance(by);
    Engine::Player::RunFrames(1);
  }
  /// Waits until the server's stats satisfy `condition`.
  bool ServerSees(const std::function<bool(const DevServer::GameServer::Stats&)>& condition) {
    return server->WaitUntil(condition, std::chrono::seconds(20));
  }

  std::unique_ptr<DevServer::GameServer> server;
};

}  // namespace Korvel::Runtime::Testing
