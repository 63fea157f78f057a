/*
 * Checks the operations that buttons of a scene would trigger on `QuickSdkEventHandle`: which
 * facade calls each makes, in what order and with which sample records, and what it logs. The
 * device writes down each call with its arguments, order, role or share record, and the tests read
 * that list back. Most checks need no frame, because the requests are made within the operation;
 * scene loads and the clock do need one. A small probe component records the state at the moment a
 * scene is loaded.
 */
#include <gtest/gtest.h>

#include "BridgeFixture.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/engine/Time.h"

namespace bridge_test {
namespace {

using Channel::ChannelCall;
using Channel::ChannelSettings;
using Names = std::vector<std::string>;

// Writes down the facade calls made before the scene that carries it was loaded.
std::vector<std::string> g_callsWhenLoaded;
// Awake runs while the scene is being loaded, so the stored list shows what had been requested
// before that. It goes into a global because the loader creates the component and the test holds
// no pointer to it.
class LoadProbe : public Engine::Component {
 protected:
  void Awake() override { g_callsWhenLoaded = Channel::QuickSDK::getInstance().Device().CallNames(); }
};
const Engine::RegisterComponent<LoadProbe> probeRegistration("BridgeTestLoadProbe");

// One object with the probe as its sole component. The type text must match the registration
// above.
nlohmann::json ProbeScene() {
  return {{"objects", {{{"name", "Probe"}, {"components", {{{"type", "BridgeTestLoadProbe"}}}}}}}};
}

TEST_F(BridgeTest, EnterGameAsksForRealNameThenReportsTheRoleThenLoadsScene4) {
  Engine::SceneManager::RegisterScene("scene4", ProbeScene());
  // A marker that differs from an empty list, so a scene that was not loaded cannot be taken for
  // one loaded before any call.
  g_callsWhenLoaded = {"<not loaded>"};
  handle->onEnterGame();
  Frames();
  EXPECT_EQ(Engine::SceneManager::activeSceneName(), "scene4");
  EXPECT_EQ(g_callsWhenLoaded, (Names{"callFunction", "enterGame"}));
  const auto& calls = device().Calls();
  ASSERT_EQ(calls.size(), 2u);
  // Code 105 is the request for the real name, and the call after it carries the role.
  EXPECT_EQ(calls[0].arguments, (Names{"105"}));
  ASSERT_NE(calls[1].role, nullptr);
  EXPECT_EQ(calls[1].role->gameRoleID, "11111");
  EXPECT_EQ(calls[1].role->friendlist, "无");
}

TEST_F(BridgeTest, NextLoadsScene3) {
  Engine::SceneManager::RegisterScene("scene3", ProbeScene());
  handle->onNext();
  Frames();
  EXPECT_EQ(Engine::SceneManager::activeSceneName(), "scene3");
  EXPECT_TRUE(device().Calls().empty());
}

TEST_F(BridgeTest, UpdateRoleInfoReportsThenLogsThenCallsExtendedFunction105) {
  std::vector<Names> callsAtLine;
  // A second log handler beside the one in the fixture. It notes the device calls at each line;
  // the single entry {"updateRole"} shows that the line falls between the two requests.
  Engine::Debug::logMessageReceived +=
      [&](const std::string&, const std::string&, Engine::LogType) { callsAtLine.push_back(device().CallNames()); };
  handle->onUpdateRoleInfo();
  EXPECT_EQ(lines, (Names{"title: test, message: QuickSDK.getInstance().callExtendFunction(105);"}));
  EXPECT_EQ(callsAtLine, (std::vector<Names>{{"updateRole"}}));
  EXPECT_EQ(device().CallNames(), (Names{"updateRole", "callExtendFunction"}));
  EXPECT_EQ(device().Calls()[1].arguments, (Names{"105"}));
  EXPECT_EQ(device().Calls()[0].role->gameRoleID, "11111");
}

TEST_F(BridgeTest, PauseStopsTheClockBeforeTellingTheChannelAndResumeTellsItNothing) {
  handle->onPauseGame();
  EXPECT_EQ(Engine::Time::timeScale(), 0.0f);
  const double pausedAt = Engine::Time::time();
  // Frames still run while paused, but at scale 0 they add nothing to game time, so an exact
  // comparison of the two values holds.
  Frames(3);
  EXPECT_EQ(Engine::Time::time(), pausedAt) << "game time stands still at scale 0";
  handle->onResumeGame();
  EXPECT_EQ(Engine::Time::timeScale(), 1.0f);
  // One call for both operations: the pause sends code 107 and the resume sends nothing.
  ASSERT_EQ(device().Calls().size(), 1u);
  EXPECT_EQ(device().Calls()[0].operation, "callFunction");
  EXPECT_EQ(device().Calls()[0].arguments, (Names{"107"}));
}

TEST_F(BridgeTest, ExitStartsTheExitFlowOnlyWhenTheChannelHasAnExitDialog) {
  ChannelSettings settings;
  settings.hasExitDialog = false;
  device().Configure(settings);
  handle->onExit();
  // The question about the dialog is itself a recorded call. With no dialog it stays alone, and
  // with one the exit request follows it.
  EXPECT_EQ(device().CallNames(), (Names{"isChannelHasExitDialog"}));
  device().ClearCalls();
  settings.hasExitDialog = true;
  device().Configure(settings);
  handle->onExit();
  EXPECT_EQ(device().CallNames(), (Names{"isChannelHasExitDialog", "exit"}));
}

TEST_F(BridgeTest, LoginSendsTheSampleParametersRightAfterLogin) {
  handle->onLogin();
  // No frame was run, so the second request does not wait for the outcome of the login. Arguments
  // are recorded as text, numbers included.
  ASSERT_EQ(device().CallNames(), (Names{"login", "callFunctionWithParamsCallBack"}));
  EXPECT_EQ(device().Calls()[1].arguments, (Names{"217", "1", "分享title", "分享content", "分享图片的地址path"}));
}

TEST_F(BridgeTest, PayHandsOverTheSampleOrderAndTheShortRoleNewForEachCall) {
  handle->onPay();
  handle->onPay();
  const auto& calls = device().Calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& order = *calls[0].order;
  EXPECT_EQ(order.goodsID, "1");
  EXPECT_EQ(order.goodsName, "勾玉");
  EXPECT_EQ(order.goodsDesc, "10个勾玉");
  EXPECT_EQ(order.quantifier, "个");
  EXPECT_TRUE(order.cpOrderID.has_value());
  EXPECT_EQ(order.callbackUrl, "") << "empty text, not none";
  EXPECT_EQ(order.extrasParams, "extparma");
  // This is the float 0.1f widened to double. Comparing with the double 0.1 would fail, as the two
  // differ from about the ninth decimal place.
  EXPECT_EQ(order.price, 0.10000000149011612);
  EXPECT_EQ(order.amount, 1.0);
  EXPECT_EQ(order.count, 10);
  const auto& role = *calls[0].role;
  EXPECT_EQ(role.serverName, "火星服务器");
  EXPECT_EQ(role.gameRoleID, "11111");
  EXPECT_EQ(role.partyName, "同济会");
  EXPECT_EQ(role.roleCreateTime, "roleCreateTime");
  // The short role leaves these eight fields unset, and they must arrive as none, not as empty
  // text.
  for (const auto* field : {&role.profession, &role.gameRoleGender, &role.gameRolePower, &role.partyId,
                            &role.professionId, &role.partyRoleId, &role.partyRoleName, &role.friendlist}) {
    EXPECT_EQ(*field, std::nullopt);
  }
  // Compares pointers: each payment gets its own order and role, so changing one record cannot
  // alter an earlier call.
  EXPECT_NE(calls[0].order, calls[1].order);
  EXPECT_NE(calls[0].role, calls[1].role);
}

TEST_F(BridgeTest, RoleReportsAndShareCarryTheirSampleRecords) {
  handle->onCreatRole();
  handle->onEnterYunKeFuCenter();
  handle->onCallSDKShare();
  const auto& calls = device().Calls();
  ASSERT_EQ(device().CallNames(), (Names{"createRole", "enterYunKeFuCenter", "callSDKShare"}));
  // Creating a role reports a different sample role from the other operations, which use "11111".
  EXPECT_EQ(calls[0].role->gameRoleID, "000001");
  EXPECT_EQ(calls[0].role->partyRoleName, "帮主");
  EXPECT_EQ(calls[1].role->gameRoleID, "11111");
  EXPECT_EQ(calls[1].role->profession, std::nullopt);
  const auto& share = *calls[2].share;
  EXPECT_EQ(share.title, "这是标题");
  EXPECT_EQ(share.content, "这是描述");
  // The three addresses of the share record are compared with each other, so the sample address
  // can change as long as they stay equal.
  EXPECT_EQ(share.imgPath, share.url);
  EXPECT_EQ(share.imgUrl, share.url);
  EXPECT_EQ(share.type, "url_link");
  EXPECT_EQ(share.shareTo, "0");
  EXPECT_EQ(share.extenal, "extenal");
}

TEST_F(BridgeTest, QueriesLogTheirAnswers) {
  ChannelSettings settings;
  settings.channelType = -1;
  settings.deviceId = "dev-7";
  // Of the two functions asked about below, 101 is in this set and answers "yes", while 102 is not
  // and answers "no". In the same way the key "known" has a value, and "k" gives an empty one.
  settings.supportedFunctions = {101};
  settings.config = {{"known", "v"}};
  device().Configure(settings);
  handle->onChannelType();
  handle->ongetDeviceId();
  handle->onUserId();
  handle->onFuctionSupport(101);
  handle->onFuctionSupport(102);
  handle->onGetConfigValue("known");
  handle->onGetConfigValue("k");
  EXPECT_EQ(lines, (Names{"title: channelType, message: -1", "title: deviceId, message: dev-7",
                          "title: userId, message: ", "title: fuctionSupport, message: yes",
                          "title: fuctionSupport, message: no", "title: onGetConfigValue, message: known: v",
                          "title: onGetConfigValue, message: k: "}));
  // The three queries before it recorded one call each at 0, 1 and 2, so index 3 is the first
  // question about function support.
  EXPECT_EQ(device().Calls()[3].arguments, (Names{"101"}));
}

TEST_F(BridgeTest, ToolbarUserCentreAndFunctionShortcutsCallTheFacadeWithTheirCodes) {
  handle->onShowToolbar();
  handle->onHideToolbar();
  handle->onEnterUserCenter();
  handle->onOpenFloatUserCenter();
  handle->onEnterBBS();
  handle->onEnterCustomer();
  handle->onGetGoodsInfos();
  handle->callShowPrivace();
  handle->reInit();
  handle->onLogout();
  handle->onExitConfirm();
  std::vector<std::pair<std::string, Names>> calls;
  // Reduces each call to its name and arguments, so one comparison covers the order, the codes and
  // the absence of extra calls.
  for (const ChannelCall& call : device().Calls()) calls.emplace_back(call.operation, call.arguments);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, Names>>{{"showToolBar", {"5"}},
                                                               {"hideToolBar", {}},
                                                               {"callFunction", {"102"}},
                                                               {"openFloatUserCenter", {}},
                                                               {"callFunction", {"101"}},
                                                               {"callFunction", {"108"}},
                                                               {"callFunction", {"109"}},
                                                               {"showPrivace", {}},
                                                               {"reInit", {}},
                                                               {"logout", {}},
                                                               {"exit", {}}}));
  // Without a frame no result is delivered, so logout and exit add no lines here; the one line
  // comes from the operation itself.
  EXPECT_EQ(lines, (Names{"title: onGetGoodsInfos, message: onGetGoodsInfos 方法已被调用"}));
}

TEST_F(BridgeTest, TheThreeEmptyOperationsDoNothing) {
  handle->onCallFunctionWithParamTest();
  handle->onExitCancel();
  handle->onOk();
  EXPECT_TRUE(device().Calls().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(BridgeTest, SceneControlsReachTheOperationsByName) {
  // Scene controls find an operation by the text of its name, with or without an argument.
  // Renaming a method compiles but breaks the scenes that name it.
  EXPECT_TRUE(sdkObject->SendMessage("onLogout"));
  EXPECT_TRUE(sdkObject->SendMessage("onGetConfigValue", "k"));
  EXPECT_EQ(device().CallNames(), (Names{"logout", "getConfigValue"}));
  EXPECT_EQ(lines, (Names{"title: onGetConfigValue, message: k: "}));
}

TEST_F(BridgeTest, OperationsWorkFromAHandleThatIsNotTheListener) {
  QuickSDKCore::Init();
  device().ClearCalls();
  // The core's listener has taken over the results by now, yet requests go through the shared
  // facade and do not depend on who is registered.
  handle->onLogout();
  EXPECT_EQ(device().CallNames(), (Names{"logout"}));
}

}  // namespace
}  // namespace bridge_test
