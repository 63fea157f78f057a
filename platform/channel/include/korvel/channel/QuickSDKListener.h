#pragma once

#include <memory>
#include <string>

#include "korvel/channel/Records.h"
#include "korvel/engine/Component.h"

namespace Channel {

/// Base of the component that receives the channel's results.
///
/// Registered through `QuickSDK::setListener`, it is addressed by the name of the scene object
/// that carries it: the channel sends that object one text message per result (see
/// `ListenerMessages`), and this base turns the message into a newly built record and calls the
/// matching operation below. The sixteen operations, in this order, are called on the engine's
/// main thread; an error raised by one passes to the engine, which logs it.
class QuickSDKListener : public Engine::Component {
 public:
  QuickSDKListener();

  virtual void onInitSuccess() = 0;
  virtual void onInitFailed(std::shared_ptr<ErrorMsg> message) = 0;
  virtual void onLoginSuccess(std::shared_ptr<UserInfo> userInfo) = 0;
  virtual void onSwitchAccountSuccess(std::shared_ptr<UserInfo> userInfo) = 0;
  virtual void onLoginFailed(std::shared_ptr<ErrorMsg> errMsg) = 0;
  virtual void onLogoutSuccess() = 0;
  virtual void onSucceed(const std::string& infos) = 0;
  virtual void onFailed(const std::string& message) = 0;
  virtual void onPaySuccess(std::shared_ptr<PayResult> payResult) = 0;
  virtual void onPayFailed(std::shared_ptr<PayResult> payResult) = 0;
  virtual void onPayCancel(std::shared_ptr<PayResult> payResult) = 0;
  virtual void onExitSuccess() = 0;
  virtual void onPrivaceAgree() = 0;
  virtual void onPrivaceRefuse() = 0;
  virtual void onCallbackSuccess(const std::string& msg) = 0;
  virtual void onCallbackFaild(const std::string& msg) = 0;
};

}  // namespace Channel
