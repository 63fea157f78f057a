#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/channel/FuncType.h"
#include "korvel/channel/Records.h"
#include "korvel/channel/SimulatedChannel.h"
#include "korvel/channel/ToolbarPlace.h"

namespace Channel {

class QuickSDKListener;

/// The channel SDK's process-wide facade.
///
/// Every operation is recorded by the device side, in call order, and returns at once; the
/// outcome of a request (initialisation, login, payment, privacy prompt, exit flow) reaches the
/// registered listener later, on a later frame, never from inside the call.
///
/// Thread: the engine's main thread only.
class QuickSDK {
 public:
  /// The environment variable naming the channel-settings file read when the facade is created.
  static constexpr const char* kSettingsVariable = "KORVEL_CHANNEL_SETTINGS";

  /// The one facade of the process, created on the first call. When `kSettingsVariable` names
  /// a channel-settings file, the device answers from it (an unreadable file is logged as an
  /// error and the defaults stay); `Device().ConfigureFromFile` configures it later.
  static QuickSDK& getInstance();

  QuickSDK(const QuickSDK&) = delete;
  QuickSDK& operator=(const QuickSDK&) = delete;

  /// Registers `listener` (a component on a scene object) and replaces the one before: every
  /// later result is addressed to the object that carries it, by that object's name.
  /// Throws `Korvel::ArgumentNullError` for none.
  void setListener(QuickSDKListener* listener);
  /// Asks the channel to initialise; the outcome comes as `onInitSuccess` or `onInitFailed`.
  void init();
  /// Asks the channel to initialise again; the outcome comes as for `init`.
  void reInit();
  /// Ends the game: the application quits.
  void exitGame();
  /// Shows the privacy prompt; the answer comes as `onPrivaceAgree` or `onPrivaceRefuse`.
  void showPrivace();
  /// Starts the channel login; the outcome comes as `onLoginSuccess` or `onLoginFailed`.
  void login();
  /// Logs the channel account out; `onLogoutSuccess` follows.
  void logout();
  /// Runs a channel function by number with parameters; `onCallbackSuccess` or
  /// `onCallbackFaild` follows.
  void callFunctionWithParamsCallBack(std::int32_t funcType, const std::vector<std::string>& param);
  /// Starts a payment; `onPaySuccess`, `onPayFailed` or `onPayCancel` follows. Throws
  /// `Korvel::ArgumentNullError` for a none record.
  void pay(std::shared_ptr<const OrderInfo> orderInfo, std::shared_ptr<const GameRoleInfo> gameRoleInfo);
  void enterYunKeFuCenter(std::shared_ptr<const GameRoleInfo> gameRoleInfo);
  void callSDKShare(std::shared_ptr<const ShareInfo> shareInfo);
  void createRole(std::shared_ptr<const GameRoleInfo> gameRoleInfo);
  void enterGame(std::shared_ptr<const GameRoleInfo> gameRoleInfo);
  void updateRole(std::shared_ptr<const GameRoleInfo> gameRoleInfo);
  /// Runs a channel function by code. A goods-information query reports through `onSucceed`
  /// or `onFailed`. Answers none for a function the channel does not support.
  Text callFunction(FuncType type);
  void callExtendFunction(std::int32_t funcType);
  bool isChannelHasExitDialog();
  /// Starts the channel's exit flow; `onExitSuccess` follows.
  void exit();
  Text showToolBar(ToolbarPlace place);
  Text hideToolBar();
  Text openFloatUserCenter();
  /// The logged-in channel user id; none while nobody is logged in.
  Text userId();
  Text getDeviceId();
  std::int32_t channelType();
  bool isFunctionSupported(FuncType type);
  /// A configuration value of the channel; none for an unknown key.
  Text getConfigValue(const std::string& key);

  /// The simulated device behind the facade: settings, recorded calls, pending results.
  [[nodiscard]] SimulatedChannel& Device() noexcept { return device_; }

 private:
  QuickSDK();

  void RecordCall(std::string operation, std::vector<std::string> arguments = {});

  SimulatedChannel device_;
};

}  // namespace Channel
