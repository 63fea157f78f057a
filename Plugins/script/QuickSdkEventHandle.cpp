/*
 * Connects the game to the channel SDK in both directions. Start makes this component the SDK's
 * listener, and the callbacks then raise events of the same name for the rest of the game. In the
 * other direction, operations declared by name in the constructor turn into calls on the SDK
 * singleton, filled with sample records where the SDK wants data. Queries such as userId answer at
 * once and are logged, while outcomes such as a payment's arrive later through the callbacks. Two
 * callbacks also call the SDK themselves: consent to the privacy terms starts init, and a
 * successful exit ends the game.
 */
#include "korvel/bridge/QuickSdkEventHandle.h"

#include <functional>
#include <string>
#include <utility>

#include "detail/SampleRecords.h"
#include "korvel/channel/QuickSDK.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/engine/Time.h"

using Channel::FuncType;
using Channel::QuickSDK;
using Channel::ToolbarPlace;

namespace {

// A record field without text is written as empty text.
std::string Str(const Channel::Text& text) { return text.value_or(std::string()); }

// The channel always hands over a record; a caller that hands none gets the line of an empty one.
template <class Record>
const Record& Fields(const std::shared_ptr<Record>& record) {
  // One empty record exists per record type and lives until the program ends, so the returned
  // reference stays valid for null input. For a real record it is valid only as long as the
  // caller's pointer holds it.
  static const Record empty{};
  return record ? *record : empty;
}

// Labels stay in place when a field has no text: a result with only the order id A1 reads
// "orderId: A1, cpOrderId:  ,extraParam".
std::string PayMessage(const Channel::PayResult& result) {
  return "orderId: " + Str(result.orderId) + ", cpOrderId: " + Str(result.cpOrderId) + " ,extraParam" +
         Str(result.extraParam);
}

}  // namespace

QuickSdkEventHandle::QuickSdkEventHandle() {
  // A new operation without parameters needs a row here to be reachable by name. The compiler does
  // not check that the text and the member pointer belong together.
  const std::pair<const char*, void (QuickSdkEventHandle::*)()> operations[] = {
      {"callShowPrivace", &QuickSdkEventHandle::callShowPrivace},
      {"reInit", &QuickSdkEventHandle::reInit},
      {"onLogin", &QuickSdkEventHandle::onLogin},
      {"onLogout", &QuickSdkEventHandle::onLogout},
      {"onPay", &QuickSdkEventHandle::onPay},
      {"onEnterYunKeFuCenter", &QuickSdkEventHandle::onEnterYunKeFuCenter},
      {"onCallSDKShare", &QuickSdkEventHandle::onCallSDKShare},
      {"onCreatRole", &QuickSdkEventHandle::onCreatRole},
      {"onEnterGame", &QuickSdkEventHandle::onEnterGame},
      {"onUpdateRoleInfo", &QuickSdkEventHandle::onUpdateRoleInfo},
      {"onNext", &QuickSdkEventHandle::onNext},
      {"onCallFunctionWithParamTest", &QuickSdkEventHandle::onCallFunctionWithParamTest},
      {"onExit", &QuickSdkEventHandle::onExit},
      {"onExitCancel", &QuickSdkEventHandle::onExitCancel},
      {"onExitConfirm", &QuickSdkEventHandle::onExitConfirm},
      {"onShowToolbar", &QuickSdkEventHandle::onShowToolbar},
      {"onHideToolbar", &QuickSdkEventHandle::onHideToolbar},
      {"onEnterUserCenter", &QuickSdkEventHandle::onEnterUserCenter},
      {"onOpenFloatUserCenter", &QuickSdkEventHandle::onOpenFloatUserCenter},
      {"onEnterBBS", &QuickSdkEventHandle::onEnterBBS},
      {"onEnterCustomer", &QuickSdkEventHandle::onEnterCustomer},
      {"onGetGoodsInfos", &QuickSdkEventHandle::onGetGoodsInfos},
      {"onUserId", &QuickSdkEventHandle::onUserId},
      {"ongetDeviceId", &QuickSdkEventHandle::ongetDeviceId},
      {"onChannelType", &QuickSdkEventHandle::onChannelType},
      {"onOk", &QuickSdkEventHandle::onOk},
      {"onPauseGame", &QuickSdkEventHandle::onPauseGame},
      {"onResumeGame", &QuickSdkEventHandle::onResumeGame},
  };
  for (const auto& [name, operation] : operations) {
    // The member pointer is copied into the function because the table is gone once the
    // constructor returns. The component is captured as a bare pointer, so the function may run
    // only while the component lives.
    DeclareMethod(name, std::function<void()>([this, operation = operation] { (this->*operation)(); }));
  }
  // Declared apart from the table, whose member pointers take no parameter, because this one needs
  // the key.
  DeclareMethod("onGetConfigValue", [this](const std::string& key) { onGetConfigValue(key); });
}

void QuickSdkEventHandle::Start() {
  Engine::Debug::Log("QuickSdkEventHandle start: registering as the channel SDK listener");
  // Only registers; init is not called here but in onPrivaceAgree, so the SDK starts after the
  // player's consent.
  QuickSDK::getInstance().setListener(this);
}

// An empty message still leaves its label, as in "title: onInitSuccess, message: ".
void QuickSdkEventHandle::showLog(const std::string& title, const std::string& message) {
  Engine::Debug::Log("title: " + title + ", message: " + message);
}

// --- callbacks -------------------------------------------------------------------------------

void QuickSdkEventHandle::onInitSuccess() {
  // Logged before the event is raised, so this line precedes anything the subscribers log.
  showLog("onInitSuccess", "");
  OnInitSuccess.Raise();
}

void QuickSdkEventHandle::onInitFailed(std::shared_ptr<ErrorMsg> message) {
  // Fields covers a null message for the log line only; subscribers receive the pointer as it came
  // and must check it.
  showLog("onInitFailed", "msg: " + Str(Fields(message).errMsg));
  OnInitFailed.Raise(message);
}

// Raises the event without a log line, unlike the account switch below, which logs the user's id
// and name.
void QuickSdkEventHandle::onLoginSuccess(std::shared_ptr<UserInfo> userInfo) { OnLoginSuccess.Raise(userInfo); }

void QuickSdkEventHandle::onSwitchAccountSuccess(std::shared_ptr<UserInfo> userInfo) {
  const UserInfo& user = Fields(userInfo);
  showLog("onSwitchAccountSuccess",
          "uid: " + Str(user.uid) + " ,username: " + Str(user.userName) + ", msg: " + Str(user.errMsg));
  OnSwitchAccountSuccess.Raise(userInfo);
}

void QuickSdkEventHandle::onLoginFailed(std::shared_ptr<ErrorMsg> errMsg) {
  showLog("onLoginFailed", "msg: " + Str(Fields(errMsg).errMsg));
  OnLoginFailed.Raise(errMsg);
}

void QuickSdkEventHandle::onLogoutSuccess() {
  showLog("onLogoutSuccess", "");
  OnLogoutSuccess.Raise();
}

void QuickSdkEventHandle::onSucceed(const std::string& infos) {
  showLog("onSucceed", infos);
  OnSucceed.Raise(infos);
}

void QuickSdkEventHandle::onFailed(const std::string& message) {
  showLog("onFailed", "msg: " + message);
  OnFailed.Raise(message);
}

// The three payment outcomes write the same message text, so the title alone tells them apart in
// the log.
void QuickSdkEventHandle::onPaySuccess(std::shared_ptr<PayResult> payResult) {
  showLog("onPaySuccess", PayMessage(Fields(payResult)));
  OnPaySuccess.Raise(payResult);
}

void QuickSdkEventHandle::onPayFailed(std::shared_ptr<PayResult> payResult) {
  showLog("onPayFailed", PayMessage(Fields(payResult)));
  OnPayFailed.Raise(payResult);
}

void QuickSdkEventHandle::onPayCancel(std::shared_ptr<PayResult> payResult) {
  showLog("onPayCancel", PayMessage(Fields(payResult)));
  OnPayCancel.Raise(payResult);
}

void QuickSdkEventHandle::onExitSuccess() {
  showLog("onExitSuccess", "");
  OnExitSuccess.Raise();
  // Comes after the event so that subscribers can do their closing work first; it has to be done
  // by the time Raise returns.
  QuickSDK::getInstance().exitGame();
}

void QuickSdkEventHandle::onPrivaceAgree() {
  OnPrivaceAgree.Raise();
  // Subscribers hear of the consent before the SDK starts. The result of init is reported through
  // onInitSuccess or onInitFailed. A refusal, handled below, starts nothing.
  QuickSDK::getInstance().init();
}

void QuickSdkEventHandle::onPrivaceRefuse() {
  showLog("onPrivaceRefuse", "onPrivaceRefuse");
  OnPrivaceRefuse.Raise();
}

void QuickSdkEventHandle::onCallbackSuccess(const std::string& msg) {
  showLog("onCallbackSuccess", msg);
  OnCallbackSuccess.Raise(msg);
}

void QuickSdkEventHandle::onCallbackFaild(const std::string& msg) {
  showLog("onCallbackFaild", msg);
  OnCallbackFaild.Raise(msg);
}

// --- operations toward the channel SDK ------------------------------------------------------

void QuickSdkEventHandle::callShowPrivace() { QuickSDK::getInstance().showPrivace(); }

void QuickSdkEventHandle::reInit() { QuickSDK::getInstance().reInit(); }

void QuickSdkEventHandle::onLogin() {
  QuickSDK::getInstance().login();
  // Sent as soon as login returns, without waiting for its outcome, which comes through
  // onLoginSuccess or onLoginFailed.
  QuickSDK::getInstance().callFunctionWithParamsCallBack(QuickSdkSamples::kLoginParamsFunction,
                                                         QuickSdkSamples::LoginParams());
}

void QuickSdkEventHandle::onLogout() { QuickSDK::getInstance().logout(); }

void QuickSdkEventHandle::onPay() {
  auto order = QuickSdkSamples::MakeOrder();
  auto role = QuickSdkSamples::MakeShortRole();
  // Both records are built anew for each payment and moved, so this method keeps no hold on them.
  // The order id is the same constant each time; the outcome arrives in one of the three payment
  // callbacks.
  QuickSDK::getInstance().pay(std::move(order), std::move(role));
}

void QuickSdkEventHandle::onEnterYunKeFuCenter() {
  QuickSDK::getInstance().enterYunKeFuCenter(QuickSdkSamples::MakeShortRole());
}

void QuickSdkEventHandle::onCallSDKShare() { QuickSDK::getInstance().callSDKShare(QuickSdkSamples::MakeShare()); }

void QuickSdkEventHandle::onCreatRole() { QuickSDK::getInstance().createRole(QuickSdkSamples::MakeFullRole("000001")); }

void QuickSdkEventHandle::onEnterGame() {
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_REAL_NAME_REGISTER);
  QuickSDK::getInstance().enterGame(QuickSdkSamples::MakeFullRole("11111"));
  // Last, because leaving the scene may destroy this component; the registration request and the
  // role report have been handed to the SDK by then. Neither result is awaited.
  Engine::SceneManager::LoadScene("scene4");
}

void QuickSdkEventHandle::onUpdateRoleInfo() {
  QuickSDK::getInstance().updateRole(QuickSdkSamples::MakeFullRole("11111"));
  // The logged text is a literal that repeats the call below, so a change of the number has to be
  // made in both lines.
  showLog("test", "QuickSDK.getInstance().callExtendFunction(105);");
  QuickSDK::getInstance().callExtendFunction(105);
}

void QuickSdkEventHandle::onNext() { Engine::SceneManager::LoadScene("scene3"); }

// Empty, as are onExitCancel and onOk, but the constructor's table refers to all three, so
// removing one means removing its row too.
void QuickSdkEventHandle::onCallFunctionWithParamTest() {}

void QuickSdkEventHandle::onExit() {
  // Without an exit dialog of the channel nothing happens here; onExitConfirm is the way to exit
  // without this test. The game itself is ended in onExitSuccess, not by either of them.
  if (QuickSDK::getInstance().isChannelHasExitDialog()) QuickSDK::getInstance().exit();
}

void QuickSdkEventHandle::onExitCancel() {}

void QuickSdkEventHandle::onExitConfirm() { QuickSDK::getInstance().exit(); }

void QuickSdkEventHandle::onShowToolbar() {
  QuickSDK::getInstance().showToolBar(ToolbarPlace::QUICK_SDK_TOOLBAR_BOT_LEFT);
}

void QuickSdkEventHandle::onHideToolbar() { QuickSDK::getInstance().hideToolBar(); }

void QuickSdkEventHandle::onEnterUserCenter() {
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_ENTER_USER_CENTER);
}

void QuickSdkEventHandle::onOpenFloatUserCenter() { QuickSDK::getInstance().openFloatUserCenter(); }

void QuickSdkEventHandle::onEnterBBS() {
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_ENTER_BBS);
}

void QuickSdkEventHandle::onEnterCustomer() {
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_ENTER_CUSTOMER_CENTER);
}

void QuickSdkEventHandle::onGetGoodsInfos() {
  showLog("onGetGoodsInfos", "onGetGoodsInfos 方法已被调用");
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_QUERY_GOODS_INFO);
}

void QuickSdkEventHandle::onUserId() {
  // The SDK may give no text at all; that and an empty id both log as an empty message.
  const Channel::Text answer = QuickSDK::getInstance().userId();
  showLog("userId", Str(answer));
}

void QuickSdkEventHandle::ongetDeviceId() {
  const Channel::Text answer = QuickSDK::getInstance().getDeviceId();
  showLog("deviceId", Str(answer));
}

void QuickSdkEventHandle::onChannelType() {
  const std::int32_t answer = QuickSDK::getInstance().channelType();
  showLog("channelType", std::to_string(answer));
}

void QuickSdkEventHandle::onFuctionSupport(std::int32_t type) {
  // The cast checks nothing, so the caller must pass a number that FuncType defines.
  const bool supported = QuickSDK::getInstance().isFunctionSupported(static_cast<FuncType>(type));
  showLog("fuctionSupport", supported ? "yes" : "no");
}

void QuickSdkEventHandle::onGetConfigValue(const std::string& key) {
  const Channel::Text answer = QuickSDK::getInstance().getConfigValue(key);
  // For the key "abc" with the value 5 the message is "abc: 5"; a key without a value gives "abc:
  // ".
  showLog("onGetConfigValue", key + ": " + Str(answer));
}

void QuickSdkEventHandle::onOk() {}

void QuickSdkEventHandle::onPauseGame() {
  // A scale of zero halts scaled game time, and it stays so until onResumeGame runs; nothing here
  // resumes on its own.
  Engine::Time::SetTimeScale(0.0f);
  QuickSDK::getInstance().callFunction(FuncType::QUICK_SDK_FUNC_TYPE_PAUSED_GAME);
}

// Sets the normal rate rather than a remembered one, so a different rate in force before the pause
// must be set again by whoever chose it. The SDK is not told of the resume.
void QuickSdkEventHandle::onResumeGame() { Engine::Time::SetTimeScale(1.0f); }
