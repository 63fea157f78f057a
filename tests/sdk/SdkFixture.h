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

/// Installs a loopback channel with the echo server, a recording sink, default hooks, a manual
/// clock and manual expiry, so that every test drives time and delivery itself.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequestExpiry::SetManual(true);
    KorvelSetting::SetClock(clock);
    channel = std::make_shared<LoopbackNetChannel>(LoopbackNetChannel::Echo);
    KorvelSetting::NetChannel = channel;
    console = std::make_shared<RecordingConsole>();
    KorvelSetting::GameGameConsole = console;
    KorvelSetting::ListenMessageCallback = std::make_shared<SimpleListenMessageCallback>();
    KorvelSetting::Locale = std::make_shared<KorvelLocale>();
    KorvelSetting::RequestCommandTimeout = 3000;
    KorvelSetting::EnableDevMode = false;
    KorvelSetting::EnableRequestCommandTimeStat = true;
  }
  void TearDown() override {
    channel->DropHeld();
    KorvelSetting::NetChannel.reset();
    KorvelSetting::SetClock(Korvel::Clock::System());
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
