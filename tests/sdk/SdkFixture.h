#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/sdk/Sdk.h"

namespace Korvel::Sdk::Testing {

/// A log sink that keeps every value it is given.
class RecordingConsole : public IGameConsole {
 public:
  void Log(const LogValue& value) override { values.push_back(value); }
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LogValue& value : values) texts.push_back(value.PlainText());
    return texts;
  }
  std::vector<LogValue> values;
};

/// Puts the SDK's process-wide state back as a fresh process has it, before and after each test:
/// no pending requests, broadcast listeners, armed expiries or titles; message ids from 1 again;
/// every setting at its initial value, the system clock and the expiry timer thread.
class FreshSdk : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    CommandManager::Reset();  // first: stops the timer thread, which reads the clock
    CmdKit::ClearTitles();
    RequestExpiry::SetManual(false);
    RequestExpiry::SetOnExpired(nullptr);
    KorvelSetting::SetClock(Korvel::Clock::System());
    KorvelSetting::MsgIdSeq = 0;
    KorvelSetting::Url = "ws://127.0.0.1:10100/websocket";
    KorvelSetting::Locale = std::make_shared<KorvelLocale>();
    KorvelSetting::NetChannel.reset();
    KorvelSetting::ListenMessageCallback = std::make_shared<SimpleListenMessageCallback>();
    KorvelSetting::GameGameConsole = std::make_shared<SimpleGameConsole>();
    KorvelSetting::RequestCommandTimeout = 3000;
    KorvelSetting::EnableDevMode = false;
    KorvelSetting::EnableRequestCommandTimeStat = true;
    KorvelSetting::ProjectPage.clear();
  }
};

/// On a fresh SDK: a loopback channel with the echo server, a recording sink, a manual clock and
/// manual expiry, so that every test drives time and delivery itself.
class SdkTest : public FreshSdk {
 protected:
  void SetUp() override {
    FreshSdk::SetUp();
    RequestExpiry::SetManual(true);
    KorvelSetting::SetClock(clock);
    channel = std::make_shared<LoopbackNetChannel>(LoopbackNetChannel::Echo);
    KorvelSetting::NetChannel = channel;
    console = std::make_shared<RecordingConsole>();
    KorvelSetting::GameGameConsole = console;
  }
  void TearDown() override {
    channel->DropHeld();
    FreshSdk::TearDown();
  }

  /// Moves time on and lets the expiry and the dispatching thread run.
  void Advance(int millis) {
    clock.Advance(std::chrono::milliseconds(millis));
    RequestExpiry::RunDue();
  }

  Korvel::ManualClock clock;
  std::shared_ptr<LoopbackNetChannel> channel;
  std::shared_ptr<RecordingConsole> console;
};

}  // namespace Korvel::Sdk::Testing
