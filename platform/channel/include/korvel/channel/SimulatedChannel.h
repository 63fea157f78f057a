#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/channel/ChannelCall.h"
#include "korvel/channel/ChannelSettings.h"
#include "korvel/channel/FuncType.h"
#include "korvel/channel/Records.h"

namespace Channel {

class QuickSDKListener;

/// The device side of the channel behind the `QuickSDK` facade.
///
/// It answers the facade from its `ChannelSettings`, records every facade call in order, and
/// delivers each result later, on a frame after the call, as one text message (see
/// `ListenerMessages`) addressed by name to the scene object that carries the listener
/// registered at delivery time. A result with no listener, or whose object cannot be
/// found, is dropped, as a device channel drops a message nobody receives.
///
/// Tests reach it through `QuickSDK::Device()` to configure answers, inspect calls, post
/// results the device raises of its own accord (an account switch, say) and reset between cases.
///
/// Thread: the engine's main thread only, like the facade.
class SimulatedChannel {
 public:
  /// Hands one message to the scene object named `objectName`.
  using Courier =
      std::function<void(const std::string& objectName, const std::string& method, const std::string& text)>;
  /// Runs `delivery` on a later frame (the engine glue posts it to the main thread's queue,
  /// which the frame loop drains at the start of the next frame).
  using Scheduler = std::function<void(std::function<void()> delivery)>;

  SimulatedChannel();

  /// Replaces the settings and starts the init and pay outcome sequences from their first entry.
  void Configure(ChannelSettings settings);
  /// Reads the settings from a channel-settings file (see `ChannelSettings::Load`) and configures.
  void ConfigureFromFile(const std::filesystem::path& path);
  [[nodiscard]] const ChannelSettings& Settings() const noexcept { return settings_; }

  /// Back to a fresh device: default settings, no listener, no user, no pending result, no
  /// recorded call, the game not ended. Courier, scheduler and quit handler stay.
  void Reset();

  // --- recorded calls ---------------------------------------------------------------------
  void Record(ChannelCall call);
  [[nodiscard]] const std::vector<ChannelCall>& Calls() const noexcept { return calls_; }
  /// The operation names of the recorded calls, in order.
  [[nodiscard]] std::vector<std::string> CallNames() const;
  void ClearCalls() { calls_.clear(); }

  // --- the listener -----------------------------------------------------------------------
  /// Remembers the listener and the name of the object that carries it; replaces the one before.
  void SetListener(const QuickSDKListener* listener, std::string objectName);
  [[nodiscard]] const QuickSDKListener* Listener() const noexcept { return listener_; }
  [[nodiscard]] const std::optional<std::string>& ListenerObjectName() const noexcept { return listenerObject_; }

  // --- results ----------------------------------------------------------------------------
  /// Queues the callback message `method` with `text` and schedules its delivery.
  void Post(std::string method, std::string text = {});
  [[nodiscard]] std::size_t PendingCount() const noexcept { return pending_.size(); }
  /// Delivers, in posting order, every queued message. Messages posted while it delivers stay
  /// queued for their own scheduled delivery.
  void DeliverPending();

  // --- device behaviour behind the facade ----------------------------------------------
  void RequestInit();
  void RequestLogin();
  void RequestLogout();
  void RequestPay(const OrderInfo& order);
  void RequestExitFlow();
  void ShowPrivacyPrompt();
  void RunFunctionWithParams(std::int32_t funcType, const std::vector<std::string>& params);
  Text RunFunction(FuncType type);
  [[nodiscard]] bool HasExitDialog() const noexcept { return settings_.hasExitDialog; }
  [[nodiscard]] bool IsFunctionSupported(std::int32_t funcType) const;
  [[nodiscard]] Text UserId() const { return userId_; }
  [[nodiscard]] Text DeviceId() const { return settings_.deviceId; }
  [[nodiscard]] std::int32_t ChannelType() const noexcept { return settings_.channelType; }
  [[nodiscard]] Text ConfigValue(const std::string& key) const;
  /// Ends the game: the quit handler runs (the application quits).
  void EndGame();
  [[nodiscard]] bool GameEnded() const noexcept { return gameEnded_; }

  // --- wiring to the engine (done by the facade) ----------------------------------------
  void SetCourier(Courier courier) { courier_ = std::move(courier); }
  void SetScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }
  void SetQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }

 private:
  struct Pending {
    std::uint64_t sequence;
    std::string method;
    std::string text;
  };

  /// Delivers the queued messages up to and including number `sequence`.
  void DeliverThrough(std::uint64_t sequence);

  ChannelSettings settings_;
  std::size_t nextInit_ = 0;
  std::size_t nextPay_ = 0;
  std::uint64_t ordersPlaced_ = 0;
  Text userId_;
  bool gameEnded_ = false;

  const QuickSDKListener* listener_ = nullptr;
  std::optional<std::string> listenerObject_;
  std::deque<Pending> pending_;
  std::uint64_t posted_ = 0;
  std::vector<ChannelCall> calls_;

  Courier courier_;
  Scheduler scheduler_;
  std::function<void()> quit_;
};

}  // namespace Channel
