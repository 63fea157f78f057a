#pragma once

#include <memory>
#include <string>

#include "korvel/channel/Records.h"
#include "korvel/common/Event.h"

/// The sixteen result events of the channel SDK, as static events of `Owner`: each class that
/// raises them derives from its own `ChannelEvents<Owner>`, so no two share a handler list.
template <class Owner>
struct ChannelEvents {
  using ErrorMsg = Channel::ErrorMsg;
  using UserInfo = Channel::UserInfo;
  using PayResult = Channel::PayResult;

  static inline Korvel::Event<> OnInitSuccess;
  static inline Korvel::Event<std::shared_ptr<ErrorMsg>> OnInitFailed;
  static inline Korvel::Event<std::shared_ptr<UserInfo>> OnLoginSuccess;
  static inline Korvel::Event<std::shared_ptr<UserInfo>> OnSwitchAccountSuccess;
  static inline Korvel::Event<std::shared_ptr<ErrorMsg>> OnLoginFailed;
  static inline Korvel::Event<> OnLogoutSuccess;
  static inline Korvel::Event<const std::string&> OnSucceed;
  static inline Korvel::Event<const std::string&> OnFailed;
  static inline Korvel::Event<std::shared_ptr<PayResult>> OnPaySuccess;
  static inline Korvel::Event<std::shared_ptr<PayResult>> OnPayFailed;
  static inline Korvel::Event<std::shared_ptr<PayResult>> OnPayCancel;
  static inline Korvel::Event<> OnExitSuccess;
  static inline Korvel::Event<> OnPrivaceAgree;
  static inline Korvel::Event<> OnPrivaceRefuse;
  static inline Korvel::Event<const std::string&> OnCallbackSuccess;
  static inline Korvel::Event<const std::string&> OnCallbackFaild;
};
