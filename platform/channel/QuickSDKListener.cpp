/*
 * Maps message names to this object's callbacks, so a text message sent by name ends in a typed
 * call. The names must match those the simulated channel posts letter for letter, including
 * spellings such as "onCallbackFaild" and "onPrivaceAgree". Callbacks without a parameter ignore
 * the text.
 */
#include "korvel/channel/QuickSDKListener.h"

#include "korvel/channel/ListenerMessages.h"

namespace Channel {

// The handlers capture `this`, so they are usable only while this object exists. The local alias
// Text hides the optional Channel::Text within the constructor.
QuickSDKListener::QuickSDKListener() {
  using Text = const std::string&;
  // Each message carries the callback's name; the text is the record's JSON or the text itself.
  DeclareMethod("onInitSuccess", [this](Text) { onInitSuccess(); });
  // Decoding yields a record even for malformed text, so callbacks that take records are not
  // handed null from here.
  DeclareMethod("onInitFailed", [this](Text text) { onInitFailed(ListenerMessages::DecodeErrorMsg(text)); });
  DeclareMethod("onLoginSuccess", [this](Text text) { onLoginSuccess(ListenerMessages::DecodeUserInfo(text)); });
  DeclareMethod("onSwitchAccountSuccess",
                [this](Text text) { onSwitchAccountSuccess(ListenerMessages::DecodeUserInfo(text)); });
  DeclareMethod("onLoginFailed", [this](Text text) { onLoginFailed(ListenerMessages::DecodeErrorMsg(text)); });
  DeclareMethod("onLogoutSuccess", [this](Text) { onLogoutSuccess(); });
  // Passed on undecoded: for a goods query this is the configured text as it stands.
  DeclareMethod("onSucceed", [this](Text text) { onSucceed(text); });
  DeclareMethod("onFailed", [this](Text text) { onFailed(text); });
  DeclareMethod("onPaySuccess", [this](Text text) { onPaySuccess(ListenerMessages::DecodePayResult(text)); });
  DeclareMethod("onPayFailed", [this](Text text) { onPayFailed(ListenerMessages::DecodePayResult(text)); });
  DeclareMethod("onPayCancel", [this](Text text) { onPayCancel(ListenerMessages::DecodePayResult(text)); });
  DeclareMethod("onExitSuccess", [this](Text) { onExitSuccess(); });
  DeclareMethod("onPrivaceAgree", [this](Text) { onPrivaceAgree(); });
  DeclareMethod("onPrivaceRefuse", [this](Text) { onPrivaceRefuse(); });
  DeclareMethod("onCallbackSuccess", [this](Text text) { onCallbackSuccess(text); });
  DeclareMethod("onCallbackFaild", [this](Text text) { onCallbackFaild(text); });
}

}  // namespace Channel
