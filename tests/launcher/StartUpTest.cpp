/*
 * Boots the launcher's start scene and judges it from outside, by the channel device's calls, the
 * requests the version server received, the log lines and the pages shown. Most tests set
 * versionReply, load the scene, run frames until the loading page reaches 1 and only then assert.
 * The canned reply asks for version 99, which refuses the build, so the run ends at the version
 * check. Other tests leave a part out of the scene, trip the log hook with an error, or destroy
 * the launcher and raise its event again.
 */
#include "LauncherFixture.h"

#include "korvel/channel/ChannelSettings.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Stage.h"

namespace launcher_test {
namespace {

std::shared_ptr<Console::LogConsole> TheConsole() { return Console::LogConsole::Instance(); }

TEST_F(LauncherTest, StartBindsTheLoadingViewAndAsksTheChannelToInitialise) {
  // The version check would go on to the package: keep it refused so only start-up is seen.
  versionReply = [](const HttpTestServer::Request&) {
    // The reply itself is well formed; 99 is higher than the installed version code, so the
    // refusal comes from the version comparison and moves the loading view to page 1.
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  // Page 1 is set by the refused check, so by then the channel has initialised and the request has
  // been answered, and the assertions below need no further waiting.
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));

  EXPECT_EQ(Ui::Config::defaultFont, "思源黑体-BOLD");
  const auto calls = device().CallNames();
  ASSERT_FALSE(calls.empty());
  // Counting instead of comparing the whole list lets the device record other calls, while a
  // second init would still fail.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), 1);
  const auto starts = LinesWith(" start InitSdk");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find(' '), 0u) << "the step line begins with the date-time text";
  // The date-time text changes from run to run, so only the end of the line is compared.
  EXPECT_EQ(starts[0].substr(starts[0].size() - std::string(" start InitSdk").size()), " start InitSdk");
  EXPECT_TRUE(Logged(" dll OnInitSuccess  "));
  EXPECT_TRUE(Logged(" start check vesion"));

  const auto received = versionServer->Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/api/userRole/getVersion");
  EXPECT_NE(received[0].headers.find("Content-Type: application/json"), std::string::npos);
  const json body = json::parse(received[0].body);
  ASSERT_TRUE(body.is_object());
  // The raw text is compared because a parsed object no longer shows key order or spacing. With
  // rfind and position 0 this is a starts-with test: type must come before sign.
  EXPECT_EQ(received[0].body.rfind("{\"type\":1,\"sign\":\"", 0), 0u) << received[0].body;
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(received[0].body.find(' '), std::string::npos);
}

TEST_F(LauncherTest, TheHintBoxButtonsDoNothingAndQuit) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1 && HintPage() == 1; }));
  // The buttons are found by position, so children 2 and 3 of the hint box must stay the update
  // and the quit button.
  auto update = HintBox()->GetChildAt(2)->AsButton();
  auto quit = HintBox()->GetChildAt(3)->AsButton();
  ASSERT_TRUE(update && quit);
  // The update click has to come first: a quit request made by the other button would hide whether
  // this one had asked to quit.
  EXPECT_TRUE(update->FireClick());
  EXPECT_FALSE(Engine::Application::IsQuitRequested());
  EXPECT_EQ(LoadingPage(), 1);
  EXPECT_TRUE(quit->FireClick());
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(LauncherTest, InitFailingThreeTimesIsAskedAgainEachTimeThenTheCheckRuns) {
  Channel::ChannelSettings settings;
  // Each entry is the outcome of one attempt. Once the three failures are used up the fourth
  // attempt succeeds, and nullopt stands for a failure that brings no message.
  settings.init = {{false, "offline 1"}, {false, "offline 2"}, {false, std::nullopt}};
  // The outcomes must be in place before the scene loads, because start-up itself asks for init.
  device().Configure(settings);
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return Logged(" start check vesion"); }));
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));

  const auto failures = LinesWith(" dll OnInitFailed Error: ");
  ASSERT_EQ(failures.size(), 3u);
  const std::string tail = " dll OnInitFailed Error: ";
  EXPECT_EQ(failures[0].substr(failures[0].find(tail)), tail + "offline 1");
  EXPECT_EQ(failures[1].substr(failures[1].find(tail)), tail + "offline 2");
  // Without a message the line ends right after the prefix, with no placeholder text.
  EXPECT_EQ(failures[2].substr(failures[2].find(tail)), tail);
  const auto errors = Errors();
  for (const auto& failure : failures) {
    EXPECT_EQ(std::count(errors.begin(), errors.end(), failure), 1) << "an error-level line: " << failure;
  }
  auto calls = device().CallNames();
  // Keeps init and reInit in their original order and drops other device calls, so the comparison
  // below is about the retries alone.
  calls.erase(
      std::remove_if(calls.begin(), calls.end(), [](const std::string& c) { return c != "init" && c != "reInit"; }),
      calls.end());
  // The first attempt is init and each of the three failures is followed by one reInit, which
  // makes four calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"init", "reInit", "reInit", "reInit"}));
  EXPECT_EQ(LinesWith(" dll OnInitSuccess  ").size(), 1u);
  EXPECT_EQ(versionServer->Received().size(), 1u);
  // The first init-failure line is an error: the log console's popup is on.
  EXPECT_TRUE(TheConsole()->popupEnabled());
}

TEST_F(LauncherTest, TwoSuccessReportsRunTwoChecks) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  // The first check must be over before the event is raised again, or the two checks would overlap
  // and the counts could not be told apart.
  ASSERT_TRUE(RunUntil([&] { return versionServer->Received().size() == 1 && LoadingPage() == 1; }));
  QuickSdkEventHandle::OnInitSuccess.Raise();
  // A request reaching the server does not yet mean the launcher has handled the reply, so the
  // wait also asks for the second completion line in the log.
  ASSERT_TRUE(RunUntil([&] { return versionServer->Received().size() == 2 && LinesWith("获取code完成").size() == 2; }));
  EXPECT_EQ(LinesWith(" start check vesion").size(), 2u);
}

TEST_F(LauncherTest, LogHookSwitchesThePopupOnAtTheFirstErrorAndThenLetsGo) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  auto console = TheConsole();
  ASSERT_TRUE(console);
  EXPECT_FALSE(console->popupEnabled()) << "a refused build logs nothing";

  // These three come before the error to show that they neither switch the popup on nor use up the
  // hook; the error after them must still trip it.
  Engine::Debug::LogWarning("a warning");
  Engine::Debug::LogAssertion("an assert");
  Engine::Debug::Log("a line");
  EXPECT_FALSE(console->popupEnabled());

  Engine::Debug::LogError("the first error");
  EXPECT_TRUE(console->popupEnabled());

  // The popup is switched off by hand so that a hook still attached would give itself away by
  // switching it on again.
  console->SetPopupEnabled(false);
  Engine::Debug::LogError("a second error");
  Engine::Debug::LogException(std::runtime_error("an exception"));
  EXPECT_FALSE(console->popupEnabled()) << "the hook is gone after the first error";
}

TEST_F(LauncherTest, AnExceptionAlsoTripsTheLogHook) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  // Exceptions are logged under a type of their own, apart from errors, so the hook has to react
  // to both.
  Engine::Debug::LogException(std::runtime_error("boom"));
  EXPECT_TRUE(TheConsole()->popupEnabled());
}

TEST_F(LauncherTest, WithoutALogConsoleTheHookIsOnlyRemoved) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene(json::object(), /*withConsole=*/false);
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  // The count is taken once start-up has attached the hook, and is used relatively because other
  // listeners may be subscribed. If it is 3 here, the first error leaves 2 and the second must
  // leave it at 2.
  const std::size_t before = Engine::Debug::logMessageReceived.Count();
  Engine::Debug::LogError("an error");
  EXPECT_EQ(Engine::Debug::logMessageReceived.Count(), before - 1);
  Engine::Debug::LogError("another error");
  EXPECT_EQ(Engine::Debug::logMessageReceived.Count(), before - 1);
}

TEST_F(LauncherTest, WithoutAConnectionManagerTheStartStepStopsBeforeInitialising) {
  LoadStartScene(json::object(), true, /*withClientManager=*/false);
  // The test expects something not to happen, so there is no condition to wait for and a fixed
  // number of frames is run instead.
  Frames(5);
  EXPECT_FALSE(Logged(" start InitSdk"));
  const auto calls = device().CallNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), 0);
  EXPECT_FALSE(Messages(Engine::LogType::Exception).empty()) << "the start step's error reaches the log";
}

TEST_F(LauncherTest, WithoutALoadingViewTheStartStepStops) {
  // The scene is written out by hand to hold just the event handler and the launcher, so the start
  // step finds no loading view.
  Engine::SceneManager::LoadSceneFromJson("Boot",
                                          {{"objects",
                                            {{{"name", "SDK"}, {"components", {{{"type", "QuickSdkEventHandle"}}}}},
                                             {{"name", "Launcher"}, {"components", {{{"type", "LoadDll"}}}}}}}});
  Frames(5);
  EXPECT_FALSE(Logged(" start InitSdk"));
  EXPECT_EQ(versionServer->Received().size(), 0u);
  EXPECT_FALSE(Messages(Engine::LogType::Exception).empty());
}

TEST_F(LauncherTest, DestroyedLauncherLeavesNoHandlerBehind) {
  versionReply = [](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"code":200,"data":99})", "application/json"};
  };
  LoadStartScene();
  ASSERT_TRUE(RunUntil([&] { return LoadingPage() == 1; }));
  // DestroyImmediate takes effect within the call, so the events can be checked on the next lines
  // without running a frame. They are static and outlive the launcher, so a handler left behind
  // would be called on a destroyed object.
  Engine::Object::DestroyImmediate(Engine::GameObject::Find("Launcher"));
  EXPECT_TRUE(QuickSdkEventHandle::OnInitSuccess.Empty());
  EXPECT_TRUE(QuickSdkEventHandle::OnInitFailed.Empty());
  QuickSdkEventHandle::OnInitSuccess.Raise();  // nothing left to call
  Frames(3);
  // The one request is from the boot; a surviving handler would have added a second.
  EXPECT_EQ(versionServer->Received().size(), 1u);
}

}  // namespace
}  // namespace launcher_test
