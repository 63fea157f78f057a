#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/bridge/ChannelEvents.h"
#include "korvel/channel/QuickSDKListener.h"
#include "korvel/channel/Records.h"
#include "korvel/common/Event.h"

/// The channel SDK's listener in the start scene, and ready-made calls toward the channel SDK.
///
/// When it starts it registers itself with the channel SDK; from then on, until another listener
/// is registered, each of the channel's sixteen callbacks writes its log line (fourteen of them
/// have one), raises the static event of the same name and, for the exit report and the
/// accepted privacy prompt, asks the channel SDK to end the game or to initialise again.
/// Nothing is caught: an error raised by a handler leaves the callback at once, skipping the
/// later handlers and the further step.
///
/// The events belong to the class and keep their handlers for the life of the process;
/// subscribing and unsubscribing may happen on any thread. Callbacks and operations run on the
/// engine's main thread.
class QuickSdkEventHandle : public Channel::QuickSDKListener, public ChannelEvents<QuickSdkEventHandle> {
 public:
  /// Declares the ready-made operations by name, so on-screen controls stored in a scene can
  /// call them (`onGetConfigValue` with the control's text); it keeps no state.
  QuickSdkEventHandle();

  // The channel SDK's callbacks.
  void onInitSuccess() override;
  void onInitFailed(std::shared_ptr<ErrorMsg> message) override;
  void onLoginSuccess(std::shared_ptr<UserInfo> userInfo) override;
  void onSwitchAccountSuccess(std::shared_ptr<UserInfo> userInfo) override;
  void onLoginFailed(std::shared_ptr<ErrorMsg> errMsg) override;
  void onLogoutSuccess() override;
  void onSucceed(const std::string& infos) override;
  void onFailed(const std::string& message) override;
  void onPaySuccess(std::shared_ptr<PayResult> payResult) override;
  void onPayFailed(std::shared_ptr<PayResult> payResult) override;
  void onPayCancel(std::shared_ptr<PayResult> payResult) override;
  void onExitSuccess() override;
  void onPrivaceAgree() override;
  void onPrivaceRefuse() override;
  void onCallbackSuccess(const std::string& msg) override;
  void onCallbackFaild(const std::string& msg) override;

  // Ready-made operations toward the channel SDK, for the game code and on-screen controls.
  // Outcomes arrive later through the registered listener, never as a result of the call.

  void callShowPrivace();
  void reInit();
  /// Starts the login, then at once sends the sample parameter request (function 217).
  void onLogin();
  void onLogout();
  /// Pays for the sample order as the sample role (its first nine fields).
  void onPay();
  void onEnterYunKeFuCenter();
  void onCallSDKShare();
  /// Reports the sample role (all seventeen fields, role id "000001") as newly created.
  void onCreatRole();
  /// Asks for real-name registration, reports the sample role entering the game, then loads
  /// the scene "scene4".
  void onEnterGame();
  /// Reports changed role data, logs, then calls extended function 105.
  void onUpdateRoleInfo();
  /// Loads the scene "scene3".
  void onNext();
  void onCallFunctionWithParamTest();
  /// Starts the channel's exit flow when the channel has an exit dialog of its own.
  void onExit();
  void onExitCancel();
  /// Starts the channel's exit flow in any case.
  void onExitConfirm();
  void onShowToolbar();
  void onHideToolbar();
  void onEnterUserCenter();
  void onOpenFloatUserCenter();
  void onEnterBBS();
  void onEnterCustomer();
  void onGetGoodsInfos();
  void onUserId();
  void ongetDeviceId();
  void onChannelType();
  void onFuctionSupport(std::int32_t type);
  void onGetConfigValue(const std::string& key);
  void onOk();
  /// Stops the game's clock (time scale 0), then tells the channel the game is paused.
  void onPauseGame();
  /// Restores the time scale to 1; the channel is not told.
  void onResumeGame();

 protected:
  /// Registers this component as the channel SDK's listener, after a start marker line.
  void Start() override;

 private:
  /// Writes "title: " + title + ", message: " + message to the engine's log.
  static void showLog(const std::string& title, const std::string& message);
};
