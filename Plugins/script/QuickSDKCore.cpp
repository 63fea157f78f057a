/*
 * Starts the channel SDK for callers that have no listener component of their own. Init puts a
 * MySDKListener on a fresh object, registers it with the SDK and only then calls init, so that the
 * outcome of the initialisation already has a receiver. From there control returns through the
 * listener's callbacks, which pass their arguments on as events.
 */
#include "korvel/bridge/QuickSDKCore.h"

#include "korvel/engine/Time.h"
#include "korvel/channel/QuickSDK.h"
#include "korvel/channel/QuickSDKListener.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"

namespace {
// Init both searches for the earlier object and names the new one with this constant, which is how
// a repeated Init finds its predecessor.
constexpr const char* kListenerObjectName = "QuickSDKListener";
}

/// The listener `Init` puts on its own object: each callback raises the `QuickSDKCore` event of
/// the same name, nothing more; the two initialisation callbacks log a date-time line first.
class QuickSDKCore::MySDKListener : public Channel::QuickSDKListener {
 public:
  MySDKListener() = default;

  void onInitSuccess() override {
    Engine::Debug::Log(Engine::Time::LocalDateTimeText() + "OnInitSuccess  ");
    OnInitSuccess.Raise();
  }
  void onInitFailed(std::shared_ptr<ErrorMsg> message) override {
    // A null message logs an empty reason, but the event below still passes the null pointer on,
    // so subscribers must check it.
    Engine::Debug::Log(Engine::Time::LocalDateTimeText() + "onInitFailed  " +
                       (message ? message->errMsg.value_or(std::string()) : std::string()));
    OnInitFailed.Raise(message);
  }
  void onLoginSuccess(std::shared_ptr<UserInfo> userInfo) override { OnLoginSuccess.Raise(userInfo); }
  void onSwitchAccountSuccess(std::shared_ptr<UserInfo> userInfo) override { OnSwitchAccountSuccess.Raise(userInfo); }
  void onLoginFailed(std::shared_ptr<ErrorMsg> errMsg) override { OnLoginFailed.Raise(errMsg); }
  void onLogoutSuccess() override { OnLogoutSuccess.Raise(); }
  void onSucceed(const std::string& infos) override { OnSucceed.Raise(infos); }
  void onFailed(const std::string& message) override { OnFailed.Raise(message); }
  void onPaySuccess(std::shared_ptr<PayResult> payResult) override { OnPaySuccess.Raise(payResult); }
  void onPayFailed(std::shared_ptr<PayResult> payResult) override { OnPayFailed.Raise(payResult); }
  void onPayCancel(std::shared_ptr<PayResult> payResult) override { OnPayCancel.Raise(payResult); }
  void onExitSuccess() override { OnExitSuccess.Raise(); }
  void onPrivaceAgree() override { OnPrivaceAgree.Raise(); }
  void onPrivaceRefuse() override { OnPrivaceRefuse.Raise(); }
  void onCallbackSuccess(const std::string& msg) override { OnCallbackSuccess.Raise(msg); }
  void onCallbackFaild(const std::string& msg) override { OnCallbackFaild.Raise(msg); }
};

void QuickSDKCore::Init() {
  Engine::Debug::Log("QuickSDKCore.Init start");

  // The holder of an earlier Init outlives scene changes, so it is removed here before a second
  // one is created under the same name.
  if (const auto old = Engine::GameObject::Find(kListenerObjectName)) {
    Engine::Debug::Log("QuickSDKListener already exists, destroying old one");
    Engine::Object::Destroy(old);
  }

  const auto holder = Engine::GameObject::Create(kListenerObjectName);
  Engine::Object::DontDestroyOnLoad(holder);
  // The component needs its holder to stay alive, because the SDK is given a bare pointer below
  // and the local handle ends with Init.
  const auto listener = holder->AddComponent<MySDKListener>();

  Engine::Debug::Log("QuickSDKCore.Init before setListener, gameObject name: " + holder->name);
  Channel::QuickSDK::getInstance().setListener(listener.get());
  Engine::Debug::Log("QuickSDKCore.Init after setListener, calling init...");
  Channel::QuickSDK::getInstance().init();
  Engine::Debug::Log("QuickSDKCore.Init after init call");
}
