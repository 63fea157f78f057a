#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/common/Clock.h"
#include "korvel/sdk/IGameConsole.h"
#include "korvel/sdk/IListenMessageCallback.h"
#include "korvel/sdk/INetChannel.h"
#include "korvel/sdk/KorvelLanguage.h"
#include "korvel/sdk/KorvelLocale.h"

namespace Korvel::Sdk {

/// The SDK's process-wide settings. Plain values without checks or events: a write takes effect
/// for the next reader. `NetChannel` must be installed before `StartNet()` and before the first
/// request; `EnableDevMode` must be set before `StartNet()`.
///
/// Thread safety: written and read on the main thread, except `MsgIdSeq` (atomic; every request
/// constructor increments it) and the clock (set it before any request is sent).
class KorvelSetting {
 public:
  KorvelSetting() = delete;

  /// The SDK's version, written by `StartNet()`.
  static constexpr std::string_view Version = "21.0.0.0";

  /// Message-id counter: 0 at start; each new request takes the incremented value (wraps in 32 bits).
  static std::atomic<std::int32_t> MsgIdSeq;
  /// The game server's WebSocket address, adopted by the net channel when it first prepares.
  static std::string Url;
  /// The log labels (never none).
  static std::shared_ptr<KorvelLocale> Locale;
  /// The net channel; none until installed.
  static std::shared_ptr<INetChannel> NetChannel;
  /// The inbound hooks (never none); read once at the start of each dispatch.
  static std::shared_ptr<IListenMessageCallback> ListenMessageCallback;
  /// The log sink (never none).
  static std::shared_ptr<IGameConsole> GameGameConsole;
  /// Milliseconds after which a sent request leaves the pending table; 0 = never, negative = never.
  static std::int32_t RequestCommandTimeout;
  /// Developer mode: keeps request time statistics on at start-up and formats the request log line.
  static bool EnableDevMode;
  /// Request time statistics (internal): a stopwatch starts for each sent request while on.
  static bool EnableRequestCommandTimeStat;
  /// The project page address written by `StartNet()`. When empty, `StartNet()` takes it from
  /// the deployment setting "sdk.project_page".
  static std::string ProjectPage;

  /// Writes "korvelSdkVersion: " + version and the project page address through the log sink,
  /// turns request time statistics off for good unless developer mode is on, then calls
  /// `NetChannel->Prepare()`. Throws `NullReferenceError("NetChannel is null")` without a channel.
  static void StartNet();
  /// `Us` installs a new locale with the English labels; any other value changes nothing.
  static void SetLanguage(KorvelLanguage language);

  /// The clock for request expiry and request time statistics (the system clock by default).
  /// Tests install a `ManualClock`; the clock must outlive its use.
  static void SetClock(Korvel::Clock& clock) noexcept;
  static Korvel::Clock& GetClock() noexcept;
};

}  // namespace Korvel::Sdk
