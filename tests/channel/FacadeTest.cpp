/*
 * Drives the QuickSDK facade with a recording listener attached to a game object. A request is
 * queued in the simulated device, and its result reaches the listener as a message on the next
 * Player::Step, so a test configures the device, makes its calls, steps once and then compares
 * what the listener saw. The facade is one shared instance, so the fixture resets its device and
 * the player around each test.
 */
#include "korvel/channel/QuickSDK.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/channel/ListenerMessages.h"
#include "korvel/channel/QuickSDKListener.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"

namespace {

using Channel::ErrorMsg;
using Channel::PayResult;
using Channel::QuickSDK;
using Channel::UserInfo;

// Writes down each callback with the fields it received.
class RecordingListener : public Channel::QuickSDKListener {
 public:
  std::vector<std::string> seen;
  bool raiseOnLogout = false;

  void onInitSuccess() override { seen.push_back("onInitSuccess"); }
  void onInitFailed(std::shared_ptr<ErrorMsg> m) override { seen.push_back("onInitFailed " + Str(m->errMsg)); }
  void onLoginSuccess(std::shared_ptr<UserInfo> u) override {
    seen.push_back("onLoginSuccess " + Str(u->uid) + "/" + Str(u->userName) + "/" + Str(u->token));
  }
  void onSwitchAccountSuccess(std::shared_ptr<UserInfo> u) override { seen.push_back("onSwitch " + Str(u->uid)); }
  void onLoginFailed(std::shared_ptr<ErrorMsg> m) override { seen.push_back("onLoginFailed " + Str(m->errMsg)); }
  // The callback is noted before the throw, so a test can tell a listener that failed from one
  // that was not reached.
  void onLogoutSuccess() override {
    seen.push_back("onLogoutSuccess");
    if (raiseOnLogout) throw std::runtime_error("listener failed");
  }
  void onSucceed(const std::string& t) override { seen.push_back("onSucceed " + t); }
  void onFailed(const std::string& t) override { seen.push_back("onFailed " + t); }
  void onPaySuccess(std::shared_ptr<PayResult> p) override { seen.push_back("onPaySuccess " + PayText(*p)); }
  void onPayFailed(std::shared_ptr<PayResult> p) override { seen.push_back("onPayFailed " + PayText(*p)); }
  void onPayCancel(std::shared_ptr<PayResult> p) override { seen.push_back("onPayCancel " + PayText(*p)); }
  void onExitSuccess() override { seen.push_back("onExitSuccess"); }
  void onPrivaceAgree() override { seen.push_back("onPrivaceAgree"); }
  void onPrivaceRefuse() override { seen.push_back("onPrivaceRefuse"); }
  void onCallbackSuccess(const std::string& t) override { seen.push_back("onCallbackSuccess " + t); }
  void onCallbackFaild(const std::string& t) override { seen.push_back("onCallbackFaild " + t); }

 private:
  // An absent field gets a marker of its own, which keeps it apart from a field holding empty
  // text.
  static std::string Str(const Channel::Text& t) { return t.value_or("<none>"); }
  static std::string PayText(const PayResult& p) { return Str(p.cpOrderId) + "/" + Str(p.extraParam); }
};

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    // Reset comes before setListener: it empties the call log, so the registration below is the
    // first call a test finds there.
    sdk().Device().Reset();
    holder = Engine::GameObject::Create("Listener");
    listener = holder->AddComponent<RecordingListener>();
    sdk().setListener(listener.get());
  }
  void TearDown() override {
    Engine::Player::Reset();
    sdk().Device().Reset();
  }
  static QuickSDK& sdk() { return QuickSDK::getInstance(); }

  // The facade is given a raw pointer, so the fixture holds shared pointers to the object and its
  // component for the length of the test.
  std::shared_ptr<Engine::GameObject> holder;
  std::shared_ptr<RecordingListener> listener;
};

TEST_F(FacadeTest, GetInstanceAlwaysAnswersTheSameFacade) { EXPECT_EQ(&QuickSDK::getInstance(), &sdk()); }

TEST_F(FacadeTest, EveryCallIsRecordedInOrder) {
  sdk().init();
  sdk().login();
  sdk().isFunctionSupported(Channel::FuncType::QUICK_SDK_FUNC_TYPE_GET_DEVICE_ID);
  sdk().getConfigValue("key");
  EXPECT_EQ(sdk().Device().CallNames(),
            (std::vector<std::string>{"setListener", "init", "login", "isFunctionSupported", "getConfigValue"}));
  // Index 3 counts the fixture's setListener as call 0. The enum argument is logged as its number
  // in text form.
  EXPECT_EQ(sdk().Device().Calls()[3].arguments, (std::vector<std::string>{"112"}));
  EXPECT_EQ(sdk().Device().Calls()[4].arguments, (std::vector<std::string>{"key"}));
}

TEST_F(FacadeTest, ResultsReachTheListenerAsRecordsOnTheNextFrame) {
  Channel::ChannelSettings settings;
  settings.login.uid = "42";
  settings.login.userName = "abc";
  settings.login.token = "tok";
  settings.pay = {"cancel"};
  sdk().Device().Configure(settings);
  sdk().login();
  auto order = std::make_shared<Channel::OrderInfo>();
  order->cpOrderID = "cp";
  sdk().pay(order, std::make_shared<Channel::GameRoleInfo>());
  sdk().showPrivace();
  // Three results are waiting here; a callback made from inside a request would already show.
  EXPECT_TRUE(listener->seen.empty());
  Engine::Player::Step();
  // The results keep the order of the calls. The order sets cpOrderID but no extrasParams, so the
  // second field of the payment record is absent.
  EXPECT_EQ(listener->seen,
            (std::vector<std::string>{"onLoginSuccess 42/abc/tok", "onPayCancel cp/<none>", "onPrivaceAgree"}));
  EXPECT_EQ(sdk().userId(), "42");
}

TEST_F(FacadeTest, MessagesAreAddressedByTheObjectsNameAndNeedAnActiveObject) {
  holder->SetActive(false);
  sdk().logout();
  Engine::Player::Step();
  EXPECT_TRUE(listener->seen.empty()) << "an inactive object is not found by name";
  holder->SetActive(true);
  // Another object that carries the name receives what is addressed to it.
  auto other = Engine::GameObject::Create("Other")->AddComponent<RecordingListener>();
  sdk().setListener(other.get());
  sdk().logout();
  Engine::Player::Step();
  EXPECT_EQ(other->seen, (std::vector<std::string>{"onLogoutSuccess"}));
  // Still empty after a second step with the object active again, so the first result was dropped,
  // not kept for later.
  EXPECT_TRUE(listener->seen.empty());
}

TEST_F(FacadeTest, AListenerErrorIsLoggedAndTheNextResultsStillArrive) {
  listener->raiseOnLogout = true;
  std::vector<Engine::LogType> types;
  Engine::Debug::logMessageReceived +=
      [&](const std::string&, const std::string&, Engine::LogType type) { types.push_back(type); };
  sdk().logout();
  sdk().exit();
  // The exception stays inside the step: it becomes one Exception log entry, and the exit result
  // queued behind it is still handed over.
  Engine::Player::Step();
  EXPECT_EQ(listener->seen, (std::vector<std::string>{"onLogoutSuccess", "onExitSuccess"}));
  EXPECT_EQ(types, (std::vector<Engine::LogType>{Engine::LogType::Exception}));
}

TEST_F(FacadeTest, ExitGameQuitsTheApplication) {
  sdk().exitGame();
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
  EXPECT_FALSE(Engine::Player::Step());
}

TEST_F(FacadeTest, NoneArgumentsAreRefused) {
  EXPECT_THROW(sdk().setListener(nullptr), Korvel::ArgumentNullError);
  // The role is valid here, so the missing order alone causes the error.
  EXPECT_THROW(sdk().pay(nullptr, std::make_shared<Channel::GameRoleInfo>()), Korvel::ArgumentNullError);
  EXPECT_THROW(sdk().enterGame(nullptr), Korvel::ArgumentNullError);
  EXPECT_THROW(sdk().callSDKShare(nullptr), Korvel::ArgumentNullError);
}

TEST_F(FacadeTest, TheListenerBaseBuildsARecordEvenFromAnUnreadableMessage) {
  // SendMessage reaches the component directly, with no device or step between, so both callbacks
  // are noted at once. The base class decodes the text for record callbacks and passes onSucceed
  // its text unchanged.
  holder->SendMessage("onInitFailed", "{not json");
  holder->SendMessage("onSucceed", "raw text");
  EXPECT_EQ(listener->seen, (std::vector<std::string>{"onInitFailed <none>", "onSucceed raw text"}));
}

TEST_F(FacadeTest, ParameterFunctionsAnswerThroughTheCallbackPair) {
  Channel::ChannelSettings settings;
  // Only 217 is listed as supported, so 217 answers through onCallbackSuccess and 5 through
  // onCallbackFaild. Both answers carry the function number and parameters back as JSON, which
  // lets a listener match them to the call.
  settings.supportedFunctions = {217};
  sdk().Device().Configure(settings);
  sdk().callFunctionWithParamsCallBack(217, {"a"});
  sdk().callFunctionWithParamsCallBack(5, {});
  Engine::Player::Step();
  EXPECT_EQ(listener->seen, (std::vector<std::string>{R"(onCallbackSuccess {"funcType":217,"params":["a"]})",
                                                      R"(onCallbackFaild {"funcType":5,"params":[]})"}));
}

}  // namespace
