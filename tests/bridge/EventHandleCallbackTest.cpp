/*
 * Calls the callbacks of a started `QuickSdkEventHandle` directly and checks what each does: the
 * log line it writes, the event it raises and the further request it makes. Since the device does
 * not deliver these calls, the tests can pass null or compare pointers, and they need no frames.
 * The order they pin down is log line, then handlers, then the request, so a handler that throws
 * prevents the request. The last tests cover repeated subscription and the separation of the
 * events of the two bridges.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "BridgeFixture.h"
#include "korvel/engine/Application.h"

namespace bridge_test {
namespace {

using Channel::ErrorMsg;
using Channel::PayResult;
using Channel::UserInfo;

// Builds a user record with the three texts that the log line shows. Any of them may be
// std::nullopt, which stands for a text the channel did not send; the other fields keep their
// defaults.
std::shared_ptr<UserInfo> User(Channel::Text uid, Channel::Text userName, Channel::Text errMsg) {
  auto user = std::make_shared<UserInfo>();
  user->uid = std::move(uid);
  user->userName = std::move(userName);
  user->errMsg = std::move(errMsg);
  return user;
}

std::shared_ptr<ErrorMsg> Error(Channel::Text text) {
  auto error = std::make_shared<ErrorMsg>();
  error->errMsg = std::move(text);
  return error;
}

// Builds a pay result whose three texts are passed in the order in which the log line prints them.
// As above, std::nullopt leaves a text out.
std::shared_ptr<PayResult> Pay(Channel::Text orderId, Channel::Text cpOrderId, Channel::Text extraParam) {
  auto result = std::make_shared<PayResult>();
  result->orderId = std::move(orderId);
  result->cpOrderId = std::move(cpOrderId);
  result->extraParam = std::move(extraParam);
  return result;
}

// One row of the table below: a callback to run on the handle and the lines it must write. An
// empty `expected` means that the callback must stay silent.
struct LogCase {
  const char* name;
  std::function<void(QuickSdkEventHandle&)> callback;
  std::vector<std::string> expected;
};

TEST_F(BridgeTest, EachCallbackWritesItsExactLogLine) {
  // The lines are compared whole, with their uneven spacing: a space stands before the comma in
  // "uid: 42 ,username", and nothing separates "extraParam" from its value. Tidying the format in
  // the bridge breaks these rows. A missing text prints as nothing, so its label stays.
  const std::vector<LogCase> cases = {
      {"onInitSuccess", [](auto& h) { h.onInitSuccess(); }, {"title: onInitSuccess, message: "}},
      {"onInitFailed", [](auto& h) { h.onInitFailed(Error("denied")); }, {"title: onInitFailed, message: msg: denied"}},
      {"onInitFailed without text",
       [](auto& h) { h.onInitFailed(Error(std::nullopt)); },
       {"title: onInitFailed, message: msg: "}},
      {"onLoginSuccess", [](auto& h) { h.onLoginSuccess(User("1", "u", "m")); }, {}},
      {"onSwitchAccountSuccess",
       [](auto& h) { h.onSwitchAccountSuccess(User("42", "abc", "ok")); },
       {"title: onSwitchAccountSuccess, message: uid: 42 ,username: abc, msg: ok"}},
      {"onSwitchAccountSuccess without texts",
       [](auto& h) { h.onSwitchAccountSuccess(User(std::nullopt, std::nullopt, std::nullopt)); },
       {"title: onSwitchAccountSuccess, message: uid:  ,username: , msg: "}},
      {"onLoginFailed",
       [](auto& h) { h.onLoginFailed(Error("denied")); },
       {"title: onLoginFailed, message: msg: denied"}},
      {"onLogoutSuccess", [](auto& h) { h.onLogoutSuccess(); }, {"title: onLogoutSuccess, message: "}},
      {"onSucceed", [](auto& h) { h.onSucceed("x"); }, {"title: onSucceed, message: x"}},
      {"onFailed", [](auto& h) { h.onFailed("x"); }, {"title: onFailed, message: msg: x"}},
      {"onPaySuccess",
       [](auto& h) { h.onPaySuccess(Pay("A", "B", "C")); },
       {"title: onPaySuccess, message: orderId: A, cpOrderId: B ,extraParamC"}},
      {"onPayFailed",
       [](auto& h) { h.onPayFailed(Pay("A", "B", "C")); },
       {"title: onPayFailed, message: orderId: A, cpOrderId: B ,extraParamC"}},
      {"onPayCancel",
       [](auto& h) { h.onPayCancel(Pay("A", "B", "C")); },
       {"title: onPayCancel, message: orderId: A, cpOrderId: B ,extraParamC"}},
      {"onPayCancel without texts",
       [](auto& h) { h.onPayCancel(Pay(std::nullopt, std::nullopt, std::nullopt)); },
       {"title: onPayCancel, message: orderId: , cpOrderId:  ,extraParam"}},
      {"onExitSuccess", [](auto& h) { h.onExitSuccess(); }, {"title: onExitSuccess, message: "}},
      {"onPrivaceAgree", [](auto& h) { h.onPrivaceAgree(); }, {}},
      {"onPrivaceRefuse", [](auto& h) { h.onPrivaceRefuse(); }, {"title: onPrivaceRefuse, message: onPrivaceRefuse"}},
      {"onCallbackSuccess", [](auto& h) { h.onCallbackSuccess("x"); }, {"title: onCallbackSuccess, message: x"}},
      {"onCallbackFaild", [](auto& h) { h.onCallbackFaild("x"); }, {"title: onCallbackFaild, message: x"}},
  };
  for (const LogCase& c : cases) {
    lines.clear();
    types.clear();
    // The exit and privacy rows also make requests to the device. No frame runs between the rows,
    // so no posted result can add a line to a later row.
    c.callback(*handle);
    EXPECT_EQ(lines, c.expected) << c.name;
    // Failure callbacks too must log at the plain level, not as warnings or errors. For silent
    // callbacks the loop has nothing to check.
    for (Engine::LogType type : types) EXPECT_EQ(type, Engine::LogType::Log) << c.name;
  }
}

TEST_F(BridgeTest, ACallbackHandedNoRecordWritesTheLineOfAnEmptyOne) {
  int raised = 0;
  // Adds 1 only when the pointer is null. The bridge hands null on as it came, so handlers must be
  // ready for it, while the log line treats it as a record without texts.
  QuickSdkEventHandle::OnPayCancel += [&](std::shared_ptr<PayResult> p) { raised += p == nullptr; };
  handle->onPayCancel(nullptr);
  handle->onInitFailed(nullptr);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"title: onPayCancel, message: orderId: , cpOrderId:  ,extraParam",
                                             "title: onInitFailed, message: msg: "}));
}

TEST_F(BridgeTest, CallbacksHandTheirHandlersTheVeryRecordOrText) {
  std::shared_ptr<ErrorMsg> initFailed;
  std::shared_ptr<UserInfo> switched;
  std::shared_ptr<PayResult> payFailed;
  std::string succeeded;
  QuickSdkEventHandle::OnInitFailed += [&](std::shared_ptr<ErrorMsg> m) { initFailed = m; };
  QuickSdkEventHandle::OnSwitchAccountSuccess += [&](std::shared_ptr<UserInfo> u) { switched = u; };
  QuickSdkEventHandle::OnPayFailed += [&](std::shared_ptr<PayResult> p) { payFailed = p; };
  QuickSdkEventHandle::OnSucceed += [&](const std::string& text) { succeeded = text; };

  const auto error = Error("e");
  const auto user = User("1", "u", "m");
  const auto pay = Pay("A", "B", "C");
  handle->onInitFailed(error);
  handle->onSwitchAccountSuccess(user);
  handle->onPayFailed(pay);
  handle->onSucceed("infos");
  // Comparing shared pointers compares addresses, so a bridge that passed on a copy with the same
  // contents would fail here.
  EXPECT_EQ(initFailed, error);
  EXPECT_EQ(switched, user);
  EXPECT_EQ(payFailed, pay);
  EXPECT_EQ(succeeded, "infos");
  EXPECT_EQ(error->errMsg, "e") << "the record is passed on unchanged";
}

TEST_F(BridgeTest, ExitReportEndsTheGameOnlyAfterEveryHandlerReturned) {
  std::vector<std::vector<std::string>> seenByHandlers;
  // Runs inside the event and notes which device calls exist at that moment. It is subscribed
  // twice, so the check covers the time after the first handler as well as before it.
  const auto snapshot = [&] {
    seenByHandlers.push_back(device().CallNames());
    EXPECT_FALSE(Engine::Application::IsQuitRequested());
  };
  QuickSdkEventHandle::OnExitSuccess += snapshot;
  QuickSdkEventHandle::OnExitSuccess += snapshot;
  handle->onExitSuccess();
  // Two empty lists, one from each handler: exitGame had not yet been called when either of them
  // ran.
  EXPECT_EQ(seenByHandlers, (std::vector<std::vector<std::string>>{{}, {}}));
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"exitGame"}));
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(BridgeTest, ExitReportWithoutHandlersStillEndsTheGame) {
  handle->onExitSuccess();
  EXPECT_EQ(lines, (std::vector<std::string>{"title: onExitSuccess, message: "}));
  // The request belongs to the callback itself and does not depend on anyone listening to the
  // event.
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"exitGame"}));
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(BridgeTest, AcceptedPrivacyPromptWithoutHandlersRequestsInitialisationOnce) {
  handle->onPrivaceAgree();
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"init"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(BridgeTest, AcceptedPrivacyPromptRaisesItsEventBeforeRequestingInitialisation) {
  std::vector<std::string> seen;
  // The request comes after the handlers, so a handler can still prepare something before
  // initialisation starts.
  QuickSdkEventHandle::OnPrivaceAgree += [&] { seen = device().CallNames(); };
  handle->onPrivaceAgree();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"init"}));
}

TEST_F(BridgeTest, RefusedPrivacyPromptOnlyLogsAndRaises) {
  int raised = 0;
  QuickSdkEventHandle::OnPrivaceRefuse += [&] { ++raised; };
  handle->onPrivaceRefuse();
  EXPECT_EQ(raised, 1);
  // Unlike acceptance, a refusal makes no request; whatever should follow is left to the handlers.
  EXPECT_TRUE(device().Calls().empty());
}

TEST_F(BridgeTest, ARaisingHandlerStopsTheLaterHandlersAndTheFurtherStep) {
  int later = 0;
  // Subscribed ahead of `count` on both events. Handlers run in the order of subscription, so the
  // throw comes before `count` has its turn.
  const auto raise = [] { throw std::runtime_error("handler failed"); };
  const auto count = [&] { ++later; };
  QuickSdkEventHandle::OnExitSuccess += raise;
  QuickSdkEventHandle::OnExitSuccess += count;
  QuickSdkEventHandle::OnPrivaceAgree += raise;
  QuickSdkEventHandle::OnPrivaceAgree += count;

  // The exception leaves through the callback to its caller; the bridge does not catch it. The
  // same path skips the exitGame request that follows the event.
  EXPECT_THROW(handle->onExitSuccess(), std::runtime_error);
  EXPECT_THROW(handle->onPrivaceAgree(), std::runtime_error);
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(device().Calls().empty()) << "neither exitGame nor init was requested";
  EXPECT_FALSE(Engine::Application::IsQuitRequested());
  // One line for two callbacks, because onPrivaceAgree logs nothing even when it succeeds.
  EXPECT_EQ(lines, (std::vector<std::string>{"title: onExitSuccess, message: "})) << "the log line comes first";
}

TEST_F(BridgeTest, AHandlerSubscribedTwiceRunsTwiceUntilUnsubscribed) {
  int runs = 0;
  // The same handler object is used for each += and -=, so the event can find the entry to remove.
  const Korvel::Event<std::shared_ptr<ErrorMsg>>::Handler handler = [&](std::shared_ptr<ErrorMsg>) { ++runs; };
  QuickSdkEventHandle::OnLoginFailed += handler;
  QuickSdkEventHandle::OnLoginFailed += handler;
  const auto fire = [&] {
    // Starts the count afresh, so the returned number belongs to this one event.
    runs = 0;
    handle->onLoginFailed(Error("x"));
    return runs;
  };
  EXPECT_EQ(fire(), 2);
  // Removes one of the two entries, not both: the runs go from 2 to 1, and with the next removal
  // to 0. A further removal finds nothing and is harmless.
  QuickSdkEventHandle::OnLoginFailed -= handler;
  EXPECT_EQ(fire(), 1);
  QuickSdkEventHandle::OnLoginFailed -= handler;
  EXPECT_EQ(fire(), 0);
  QuickSdkEventHandle::OnLoginFailed -= handler;
  EXPECT_EQ(fire(), 0);
}

TEST_F(BridgeTest, EventsOfTheTwoBridgesAreSeparate) {
  int handleRuns = 0;
  int coreRuns = 0;
  QuickSdkEventHandle::OnLogoutSuccess += [&] { ++handleRuns; };
  QuickSDKCore::OnLogoutSuccess += [&] { ++coreRuns; };
  // Both classes have an event of this name, but they are separate static members, so a callback
  // of the handle reaches its own subscribers alone.
  handle->onLogoutSuccess();
  EXPECT_EQ(handleRuns, 1);
  EXPECT_EQ(coreRuns, 0);
}

}  // namespace
}  // namespace bridge_test
