/*
 * Runs whole flows through the simulated channel: a request goes out through the facade, the
 * device posts a result, and a later frame delivers it to the registered listener, which raises
 * its static events. The first tests cover registration and start order, the next ones the flows
 * of `QuickSdkEventHandle`, and the last ones how `QuickSDKCore::Init` replaces it as listener.
 * Tests therefore step frames between a request and its check. Expected call lists hold the
 * requests of the test and the further ones that the listener makes itself, such as exitGame after
 * an exit report.
 */
#include <gtest/gtest.h>

#include <regex>

#include "BridgeFixture.h"
#include "korvel/channel/ListenerMessages.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SceneManager.h"

namespace bridge_test {
namespace {

using Channel::ChannelSettings;
using Channel::ErrorMsg;
using Channel::InitOutcome;
using Channel::UserInfo;

// The date-time text the private listener's lines begin with: "2026/12/27 9:05:07".
const std::regex kDateTimeThen(R"(\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}(.*))");

// Returns the text after the date-time, so a test need not know the clock: "2026/12/27
// 9:05:07onInitFailed  x" gives "onInitFailed  x". A line of another form comes back inside a
// marker text, so the failed comparison prints the line itself.
std::string AfterDateTime(const std::string& line) {
  std::smatch match;
  if (!std::regex_match(line, match, kDateTimeThen)) return "<no date-time text: " + line + ">";
  return match[1];
}

// A plain TEST, because the fixture would already have started a handle and cleared the traces of
// its registration.
TEST(BridgeStart, TheHandleRegistersItselfWhenItStartsAfterItsMarkerLine) {
  Engine::Player::Reset();
  Engine::Debug::SetEcho(nullptr);
  auto& device = Channel::QuickSDK::getInstance().Device();
  device.Reset();
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> callsAtLine;
  Engine::Debug::logMessageReceived += [&](const std::string& message, const std::string&, Engine::LogType) {
    lines.push_back(message);
    // Stores the calls made up to this line. An empty entry for the marker line shows that
    // setListener had not been called when it was written.
    callsAtLine.push_back(device.CallNames());
  };
  auto object = Engine::GameObject::Create("SDK");
  auto handle = object->AddComponent<QuickSdkEventHandle>();
  EXPECT_TRUE(device.Calls().empty()) << "registration waits for the start step";
  Engine::Player::Step();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(callsAtLine[0].empty()) << "the marker line comes before setListener";
  ASSERT_EQ(device.CallNames(), (std::vector<std::string>{"setListener"}));
  EXPECT_EQ(device.Calls()[0].listener, handle.get());
  EXPECT_EQ(device.ListenerObjectName(), "SDK");
  Engine::Player::Reset();
  device.Reset();
}

// Stands for the launcher: when it starts it subscribes to the outcome and requests initialisation.
int g_launcherSuccesses = 0;
// The scene loader creates this component, so it cannot be handed a local of the test to count in;
// the count is a global instead.
class LauncherProbe : public Engine::Component {
 protected:
  void Start() override {
    QuickSdkEventHandle::OnInitSuccess += [] { ++g_launcherSuccesses; };
    Channel::QuickSDK::getInstance().init();
  }
};
// Lets a scene name this type. The text must match the "type" value in the scene JSON below.
const Engine::RegisterComponent<LauncherProbe> launcherProbeRegistration("BridgeTestLauncherProbe");

TEST(BridgeStart, AStartSceneHandleIsRegisteredInTimeWhicheverStartsFirst) {
  // The nested braces build JSON from the inside out: a pair, an object holding that pair, then an
  // array with that object as its one element.
  const nlohmann::json handleObject = {{"name", "SDK"}, {"components", {{{"type", "QuickSdkEventHandle"}}}}};
  const nlohmann::json launcherObject = {{"name", "Launcher"}, {"components", {{{"type", "BridgeTestLauncherProbe"}}}}};
  for (const bool handleFirst : {true, false}) {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    Channel::QuickSDK::getInstance().Device().Reset();
    // Each pass starts a new launcher, which subscribes again. Without this, the handler left from
    // the first pass would also run in the second and the count would be 2.
    ClearBridgeEvents();
    g_launcherSuccesses = 0;
    // The elements are objects, not name and value pairs, so the library makes an array of the two
    // in the order given.
    nlohmann::json objects =
        handleFirst ? nlohmann::json{handleObject, launcherObject} : nlohmann::json{launcherObject, handleObject};
    Engine::SceneManager::LoadSceneFromJson("start", {{"objects", objects}});
    Engine::Player::RunFrames(3);
    EXPECT_EQ(g_launcherSuccesses, 1) << (handleFirst ? "handle first" : "launcher first");
  }
  ClearBridgeEvents();
  Engine::Player::Reset();
  Channel::QuickSDK::getInstance().Device().Reset();
}

TEST_F(BridgeTest, InitialisationOutcomeArrivesOnALaterFrameNeverInsideTheCall) {
  int successes = 0;
  QuickSdkEventHandle::OnInitSuccess += [&] { ++successes; };
  Channel::QuickSDK::getInstance().init();
  // Still 0 although init() has returned: the outcome waits for the next step, so a caller may
  // subscribe or finish its own work first.
  EXPECT_EQ(successes, 0);
  Frames();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"title: onInitSuccess, message: "}));
}

TEST_F(BridgeTest, ALauncherThatRetriesAtOnceGetsEveryFailureThenTheSuccess) {
  ChannelSettings settings;
  // The requests use up these outcomes in order, and a request made after the last one succeeds.
  // Here init gives "a", then the three reInit calls give "b", "c" and the success, which makes
  // four calls in all.
  settings.init = {InitOutcome{false, "a"}, InitOutcome{false, "b"}, InitOutcome{false, "c"}};
  device().Configure(settings);
  std::vector<std::string> failures;
  int successes = 0;
  QuickSdkEventHandle::OnInitFailed += [&](std::shared_ptr<ErrorMsg> message) {
    failures.push_back(message->errMsg.value_or("<none>"));
    // Requests again from inside the failure handler, so the bridge has to cope with a new request
    // while it is still delivering a result.
    Channel::QuickSDK::getInstance().reInit();
  };
  QuickSdkEventHandle::OnInitSuccess += [&] { ++successes; };
  Channel::QuickSDK::getInstance().init();
  Frames(5);
  EXPECT_EQ(failures, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"init", "reInit", "reInit", "reInit"}));
}

TEST_F(BridgeTest, LoginThroughTheChannelBringsTheConfiguredAccount) {
  ChannelSettings settings;
  settings.login.uid = "42";
  settings.login.userName = "abc";
  settings.login.token = "tok";
  device().Configure(settings);
  std::shared_ptr<UserInfo> user;
  QuickSdkEventHandle::OnLoginSuccess += [&](std::shared_ptr<UserInfo> u) { user = u; };
  handle->onLogin();
  Frames();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->uid, "42");
  EXPECT_EQ(user->userName, "abc");
  EXPECT_EQ(user->token, "tok");
  // The settings gave no message text, and it must arrive as none rather than as empty text.
  EXPECT_EQ(user->errMsg, std::nullopt);
}

TEST_F(BridgeTest, AnAccountSwitchRaisedByTheDeviceReachesTheHandle) {
  std::shared_ptr<UserInfo> user;
  QuickSdkEventHandle::OnSwitchAccountSuccess += [&](std::shared_ptr<UserInfo> u) { user = u; };
  UserInfo switched;
  switched.uid = "42";
  switched.userName = "abc";
  switched.errMsg = "ok";
  // Takes the route of a result that no request asked for: the callback is named by text and the
  // record travels encoded, so the check also covers its decoding.
  device().Post("onSwitchAccountSuccess", Channel::ListenerMessages::Encode(switched));
  Frames();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"title: onSwitchAccountSuccess, message: uid: 42 ,username: abc, msg: ok"}));
}

TEST_F(BridgeTest, ConfirmedExitEndsTheApplicationThroughTheChannel) {
  int exits = 0;
  QuickSdkEventHandle::OnExitSuccess += [&] { ++exits; };
  handle->onExitConfirm();
  // The confirmation has only requested the exit. The report comes in the next frame, and the
  // handle's callback then runs the handlers and calls exitGame, which sets the quit request.
  EXPECT_FALSE(Engine::Application::IsQuitRequested());
  Frames();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"exit", "exitGame"}));
}

TEST_F(BridgeTest, AcceptedPrivacyPromptLeadsToASecondInitialisationOutcome) {
  int successes = 0;
  QuickSdkEventHandle::OnInitSuccess += [&] { ++successes; };
  handle->callShowPrivace();
  Frames();
  // The first frame delivers the accepted prompt, and the handle answers it with init. That
  // outcome is posted during the frame, so it takes a second frame to arrive.
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"showPrivace", "init"}));
  EXPECT_EQ(successes, 0);
  Frames();
  EXPECT_EQ(successes, 1);
}

TEST_F(BridgeTest, AHandleThatStartsLaterTakesTheResults) {
  auto secondObject = Engine::GameObject::Create("SDK2");
  auto second = secondObject->AddComponent<QuickSdkEventHandle>();
  // The second handle starts in this frame and calls setListener, which replaces the first one.
  // The single logout line further down shows that results go to one listener and not to both.
  Frames();
  EXPECT_EQ(device().ListenerObjectName(), "SDK2");
  lines.clear();
  Channel::QuickSDK::getInstance().logout();
  Frames();
  EXPECT_EQ(lines, (std::vector<std::string>{"title: onLogoutSuccess, message: "})) << "one listener, one line";
}

TEST_F(BridgeTest, CoreInitTakesTheResultsAwayFromTheHandle) {
  int handleInits = 0;
  int coreInits = 0;
  int coreExits = 0;
  QuickSdkEventHandle::OnInitSuccess += [&] { ++handleInits; };
  // Shares the counter with the event above, since neither event of the handle may be raised once
  // the core listener is registered.
  QuickSdkEventHandle::OnExitSuccess += [&] { ++handleInits; };
  QuickSDKCore::OnInitSuccess += [&] { ++coreInits; };
  QuickSDKCore::OnExitSuccess += [&] { ++coreExits; };
  QuickSDKCore::Init();
  Frames();
  EXPECT_EQ(coreInits, 1);
  EXPECT_EQ(handleInits, 0);
  lines.clear();
  device().ClearCalls();
  handle->onExitConfirm();
  Frames();
  EXPECT_EQ(coreExits, 1);
  EXPECT_EQ(handleInits, 0);
  // The same exit flow gives "exit" and "exitGame" while the handle is the listener. Here the
  // second call is missing, so the quit request stays unset.
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"exit"})) << "the core listener does not end the game";
  EXPECT_FALSE(Engine::Application::IsQuitRequested());
  EXPECT_TRUE(lines.empty());
}

TEST_F(BridgeTest, CoreInitWritesItsFourLinesAndReplacesAnOldListenerObject) {
  QuickSDKCore::Init();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "QuickSDKCore.Init start", "QuickSDKCore.Init before setListener, gameObject name: QuickSDKListener",
                "QuickSDKCore.Init after setListener, calling init...", "QuickSDKCore.Init after init call"}));
  // No frame was run: Init registers its listener and requests initialisation within the call,
  // while the handle waits for its start step.
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"setListener", "init"}));
  // The shared pointer keeps the C++ object alive, so it can still be asked at the end whether the
  // engine destroyed it.
  const auto first = Engine::GameObject::Find("QuickSDKListener");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsKeptAcrossLoads());
  ASSERT_EQ(first->components().size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<Channel::QuickSDKListener>(first->components()[0]), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<QuickSdkEventHandle>(first->components()[0]), nullptr);

  lines.clear();
  QuickSDKCore::Init();
  // The four lines of a first run plus the one about the old object, which comes second.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "QuickSDKListener already exists, destroying old one");
  Frames();  // the ordinary destroy takes effect at the end of the frame
  std::size_t listenerObjects = 0;
  for (const auto& listener : Engine::Object::FindObjectsOfType<Channel::QuickSDKListener>(true)) {
    // Counts by object name, so that a listener component on another object, such as "SDK", cannot
    // change the result.
    if (listener->name() == "QuickSDKListener") ++listenerObjects;
  }
  EXPECT_EQ(listenerObjects, 1u);
  EXPECT_TRUE(first->IsDestroyed());
}

TEST_F(BridgeTest, CoreInitDestroysAnyObjectOfThatNameWhateverItCarries) {
  // Init looks for the name alone. This object carries a handle instead of the core's listener and
  // is destroyed all the same.
  auto impostor = Engine::GameObject::Create("QuickSDKListener");
  impostor->AddComponent<QuickSdkEventHandle>();
  QuickSDKCore::Init();
  Frames();
  EXPECT_TRUE(impostor->IsDestroyed());
}

TEST_F(BridgeTest, CoreListenerLogsItsInitialisationLinesWithTheDateTime) {
  ChannelSettings settings;
  settings.init = {InitOutcome{false, "x"}, InitOutcome{false, std::nullopt}};
  device().Configure(settings);
  std::vector<std::shared_ptr<ErrorMsg>> failures;
  QuickSDKCore::OnInitFailed += [&](std::shared_ptr<ErrorMsg> m) { failures.push_back(m); };
  QuickSDKCore::Init();
  // With the request made by Init these are three, against two configured failures: "x", a failure
  // without text, then success. One frame delivers them together.
  Channel::QuickSDK::getInstance().init();
  Channel::QuickSDK::getInstance().init();
  lines.clear();
  Frames();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AfterDateTime(lines[0]), "onInitFailed  x");
  EXPECT_EQ(AfterDateTime(lines[1]), "onInitFailed  ");
  EXPECT_EQ(AfterDateTime(lines[2]), "OnInitSuccess  ");
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(BridgeTest, CoreListenerRequestsNothingAfterTheAcceptedPrivacyPrompt) {
  int agreed = 0;
  QuickSDKCore::OnPrivaceAgree += [&] { ++agreed; };
  QuickSDKCore::Init();
  Frames();
  device().ClearCalls();
  lines.clear();
  handle->callShowPrivace();
  // More than one frame, so that an initialisation requested by mistake would have time to show up
  // in the calls and in the lines.
  Frames(3);
  EXPECT_EQ(agreed, 1);
  EXPECT_EQ(device().CallNames(), (std::vector<std::string>{"showPrivace"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(BridgeTest, CoreListenerHandsOnTheVeryPayResultAndLogsNothing) {
  QuickSDKCore::Init();
  Frames();
  lines.clear();
  const auto core = Engine::GameObject::Find("QuickSDKListener")->GetComponent<Channel::QuickSDKListener>();
  std::shared_ptr<Channel::PayResult> seen;
  QuickSDKCore::OnPayFailed += [&](std::shared_ptr<Channel::PayResult> p) { seen = p; };
  auto pay = std::make_shared<Channel::PayResult>();
  // Calls the callback directly, without encoding, so that the pointers can be compared: the
  // handler must get the same object, not an equal copy.
  core->onPayFailed(pay);
  EXPECT_EQ(seen, pay);
  EXPECT_TRUE(lines.empty());
}

TEST_F(BridgeTest, TheListenerObjectOfCoreInitSurvivesASceneLoad) {
  Engine::SceneManager::RegisterScene("empty", nlohmann::json{{"objects", nlohmann::json::array()}});
  QuickSDKCore::Init();
  Frames();
  Engine::SceneManager::LoadScene("empty");
  Frames();
  EXPECT_NE(Engine::GameObject::Find("QuickSDKListener"), nullptr);
  // The object of the fixture is gone, which proves that the load really replaced the scene and
  // that the core's object outlived it.
  EXPECT_EQ(Engine::GameObject::Find("SDK"), nullptr);
}

}  // namespace
}  // namespace bridge_test
