/*
 * Drives a LoadPanelUI wired into a small JSON scene and checks its dialog, its maintenance
 * bulletin, the four-button gesture that enables the log console, and the web page it opens.
 * LoadScene must come first in a test: it builds the scene and steps one frame, after which the
 * panel's listeners exist. Tests then click buttons or start the announcement routine against a
 * loopback server, and step frames until the bulletin shows or an error is logged. Error lines and
 * opened addresses collect in the fixture. The last part leaves scene fields out and checks that
 * their first use raises an error naming the field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameHttpServer.h"
#include "HttpTestServer.h"
#include "TestCertificates.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/console/LogConsole.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/launcher/LoadPanelUI.h"

namespace {

using nlohmann::json;

// The id equals the name, so Ref("ok") points at the object that Object("ok") finds.
json ButtonObject(const std::string& name) {
  return {{"name", name}, {"id", name}, {"components", {{{"type", "Button"}}}}};
}
json TextObject(const std::string& name) {
  return {{"name", name}, {"id", name}, {"components", {{{"type", "Text"}}}}};
}
// A reference goes by "id", not by "name": the dialog is named "Dialog" but referred to as
// "dialog". The double braces make the object {"ref": id}; a single pair would make a two-element
// array.
json Ref(const std::string& id) { return {{"ref", id}}; }

/// A scene with a wired loading panel (and a log console), the engine's lines captured and the
/// URL opener replaced.
class LoadPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    // With the internet reachable OpenNetError also tries to fetch the announcement. Tests that
    // want the dialog alone switch this to NotReachable.
    Engine::Application::SetInternetReachability(Engine::NetworkReachability::ReachableViaLocalAreaNetwork);
    // The opener captures this fixture, so TearDown puts nullptr back before the fixture is
    // destroyed.
    Engine::Application::SetUrlOpener([this](const std::string& url) { opened.push_back(url); });
    Korvel::DeploymentSettings::Reset();
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      // Only errors and exceptions are kept, so `errors` being empty says nothing about lines of
      // other types.
      if (type == Engine::LogType::Error || type == Engine::LogType::Exception) errors.push_back(message);
    };
  }
  void TearDown() override {
    Engine::Player::Reset();
    Engine::Application::SetUrlOpener(nullptr);
    Korvel::DeploymentSettings::Reset();
  }

  /// Loads the panel's scene; the fields named in `unset` are left out of the panel's fields.
  void LoadScene(bool withConsole = true, const std::vector<std::string>& unset = {}) {
    json fields = {{"ok", Ref("ok")},
                   {"cancel", Ref("cancel")},
                   {"wuKong", Ref("wuKong")},
                   {"zhuBaJie", Ref("zhuBaJie")},
                   {"ShaSeng", Ref("ShaSeng")},
                   {"TangSeng", Ref("TangSeng")},
                   {"maintenanceOkBtn", Ref("maintenanceOkBtn")},
                   {"updateGameObj", Ref("dialog")},
                   {"maintenanceBulletin", Ref("bulletin")},
                   {"hint", Ref("hint")},
                   {"hintmaintenance", Ref("hintmaintenance")}};
    // An unset field is a missing key, not a null value or a reference to an unknown id.
    for (const auto& field : unset) fields.erase(field);
    json objects = json::array();
    // The dialog starts active, so finding it hidden after loading proves that the panel hid it.
    // The bulletin starts inactive, so seeing it active proves that the panel showed it.
    objects.push_back({{"name", "Panel"},
                       {"components", {{{"type", "LoadPanelUI"}, {"fields", fields}}}},
                       {"children",
                        {{{"name", "Dialog"},
                          {"id", "dialog"},
                          {"children", {ButtonObject("ok"), ButtonObject("cancel"), TextObject("hint")}}},
                         {{"name", "Bulletin"},
                          {"id", "bulletin"},
                          {"active", false},
                          {"children", {TextObject("hintmaintenance"), ButtonObject("maintenanceOkBtn")}}},
                         ButtonObject("wuKong"),
                         ButtonObject("zhuBaJie"),
                         ButtonObject("ShaSeng"),
                         ButtonObject("TangSeng")}}});
    if (withConsole) objects.push_back({{"name", "Console"}, {"components", {{{"type", "LogConsole"}}}}});
    Engine::SceneManager::LoadSceneFromJson("Panel", {{"objects", objects}});
    Engine::Player::Step();  // start: the listeners are added
    panel = Engine::Object::FindObjectOfType<LoadPanelUI>();
    // A fatal assertion needs a function returning void, and it leaves LoadScene only, not the
    // test that called it.
    ASSERT_TRUE(panel);
  }

  // Searches by component, buttons before texts, and returns the first object of that name or
  // null. `true` takes in inactive objects, which the bulletin's children need. "Dialog" itself
  // carries neither component, so it is not found this way; Dialog() reads it from the panel's
  // field instead.
  static std::shared_ptr<Engine::GameObject> Object(const std::string& name) {
    for (const auto& button : Engine::Object::FindObjectsOfType<Engine::Button>(true)) {
      if (button->gameObject()->name == name) return button->gameObject();
    }
    for (const auto& text : Engine::Object::FindObjectsOfType<Engine::Text>(true)) {
      if (text->gameObject()->name == name) return text->gameObject();
    }
    return nullptr;
  }
  // The name must belong to a button in the loaded scene: the object is not checked for null.
  static std::shared_ptr<Engine::Button> ButtonOf(const std::string& name) {
    return Object(name)->GetComponent<Engine::Button>();
  }
  static std::string TextOf(const std::string& name) { return Object(name)->GetComponent<Engine::Text>()->text; }
  static bool Click(const std::string& name) { return ButtonOf(name)->Click(); }
  static std::shared_ptr<Engine::GameObject> Dialog() { return panel->updateGameObj.Get(); }
  static std::shared_ptr<Engine::GameObject> Bulletin() { return panel->maintenanceBulletin.Get(); }

  bool RunUntil(const std::function<bool()>& condition) {
    return Engine::Player::RunUntil(condition, Engine::RunLimits{20000, std::chrono::milliseconds(10000)});
  }

  // Static so that the static helpers can reach it. Each LoadScene replaces it, and until then the
  // pointer keeps the previous test's panel alive.
  static inline std::shared_ptr<LoadPanelUI> panel;
  std::vector<std::string> opened;
  std::vector<std::string> errors;
};

TEST_F(LoadPanelTest, WakeHidesTheDialogAndTheAnnouncementButtonQuits) {
  LoadScene();
  EXPECT_FALSE(Dialog()->activeSelf());
  // Looked up separately, so that a missing button ends the test here instead of crashing on the
  // next line.
  ASSERT_TRUE(ButtonOf("maintenanceOkBtn"));
  // The view itself is hidden in this scene: its button is clicked as code would.
  ButtonOf("maintenanceOkBtn")->onClick.Invoke();
  // Quitting only raises a request in the engine; the test process carries on and can read it.
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(LoadPanelTest, UpdateDialogOkDoesNothingCancelQuits) {
  LoadScene();
  panel->OpenUpdateGame();
  EXPECT_TRUE(Dialog()->activeSelf());
  EXPECT_EQ(TextOf("hint"), "亲爱的玩家，游戏更新内容，需要更新游戏，带来不便十分抱歉。");
  EXPECT_TRUE(Click("ok"));
  // Still open after OK: the update dialog leaves the player no way on except Cancel.
  EXPECT_TRUE(Dialog()->activeSelf());
  EXPECT_FALSE(Engine::Application::IsQuitRequested());
  // Opening the dialog must not add a further listener to Cancel; the single one was added when
  // the panel started.
  EXPECT_EQ(ButtonOf("cancel")->onClick.GetListenerCount(), 1u);
  EXPECT_TRUE(Click("cancel"));
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

// The dialog holds one retry action, and a second OpenNetError replaces the first instead of
// queueing behind it. The order of action and hiding is observed from inside the action, since
// after the click the two can no longer be told apart.
TEST_F(LoadPanelTest, NetErrorOkRunsOnlyTheLatestActionThenHides) {
  Engine::Application::SetInternetReachability(Engine::NetworkReachability::NotReachable);
  LoadScene();
  std::vector<std::string> ran;
  panel->OpenNetError([&] { ran.push_back("first"); });
  panel->OpenNetError([&] {
    ran.push_back("second");
    EXPECT_TRUE(Dialog()->activeSelf()) << "the action runs before the dialog hides";
  });
  EXPECT_EQ(TextOf("hint"), "连接服务器失败，需要重试吗？");
  // One listener after two openings: they do not pile up on Cancel.
  EXPECT_EQ(ButtonOf("cancel")->onClick.GetListenerCount(), 1u);
  EXPECT_TRUE(Click("ok"));
  EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
  EXPECT_FALSE(Dialog()->activeSelf());
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(Bulletin()->activeSelf()) << "no fetch without the internet";
}

TEST_F(LoadPanelTest, AfterNetErrorThenUpdateOkDoesNothing) {
  Engine::Application::SetInternetReachability(Engine::NetworkReachability::NotReachable);
  LoadScene();
  int ran = 0;
  // This action is still pending when the update dialog opens. OpenUpdateGame has to drop it, or
  // OK in the new dialog would run a retry that belongs to the old one.
  panel->OpenNetError([&] { ++ran; });
  panel->OpenUpdateGame();
  EXPECT_TRUE(Click("ok"));
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(Dialog()->activeSelf());
  EXPECT_EQ(ButtonOf("cancel")->onClick.GetListenerCount(), 1u);
}

TEST_F(LoadPanelTest, TheGestureNeedsEveryCounterAtTheThreshold) {
  LoadScene();
  auto console = Console::LogConsole::Instance();
  ASSERT_TRUE(console);
  // With a threshold of N, three counters stand at 3N and the fourth at zero. A rule that summed
  // the clicks would see 9N, more than the 4N that a complete gesture takes, so this tells the two
  // rules apart.
  for (int i = 0; i < 3 * LoadPanelUI::kGestureThreshold; ++i) {
    Click("wuKong");
    Click("zhuBaJie");
    Click("ShaSeng");
  }
  EXPECT_FALSE(console->popupEnabled()) << "three of the four buttons never suffice";
  // N-1 clicks leave the last counter one short; the single click after the check completes the
  // gesture.
  for (int i = 0; i < LoadPanelUI::kGestureThreshold - 1; ++i) Click("TangSeng");
  EXPECT_FALSE(console->popupEnabled());
  Click("TangSeng");
  EXPECT_TRUE(console->popupEnabled()) << "the click that brings the last counter to the threshold";

  // Switched off by hand, so that the checks below show which click switches it on again.
  console->SetPopupEnabled(false);
  Click("ok");
  Click("cancel");
  EXPECT_FALSE(console->popupEnabled()) << "other buttons do not count";
  // One click is enough because the counters are not cleared on success: all four still stand at
  // or above the threshold.
  Click("ShaSeng");
  EXPECT_TRUE(console->popupEnabled()) << "every later gesture click switches it on again";
}

TEST_F(LoadPanelTest, TheGestureWithoutAConsoleDoesNothing) {
  LoadScene(/*withConsole=*/false);
  // Brings all four counters exactly to the threshold, the point where the console would be
  // switched on, with no LogConsole in the scene.
  for (int i = 0; i < LoadPanelUI::kGestureThreshold; ++i) {
    for (const char* name : {"wuKong", "zhuBaJie", "ShaSeng", "TangSeng"}) Click(name);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(LoadPanelTest, TheAnnouncementFillsTheView) {
  LoadScene();
  HttpTestServer server([](const HttpTestServer::Request&) {
    // "extra" is there to show that a member the panel has no use for does not disturb the
    // reading.
    return HttpTestServer::Reply{200, "OK", R"({"name":"n","version":"1","description":"维护公告","extra":1})",
                                 "application/json"};
  });
  // Starting the routine directly gets round OpenNetError, which takes its host from the settings
  // and fetches over TLS; here a plain loopback address will do.
  panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
  ASSERT_TRUE(RunUntil([&] { return Bulletin()->activeSelf(); }));
  EXPECT_EQ(TextOf("hintmaintenance"), "维护公告");
  EXPECT_EQ(server.Received().at(0).method, "GET");
  EXPECT_EQ(server.Received().at(0).path, "/gonggao.json");
}

TEST_F(LoadPanelTest, AnAnnouncementWithoutDescriptionLeavesTheTextEmpty) {
  LoadScene();
  // Seeded with "old" so that an empty text afterwards can only come from the panel writing it.
  Object("hintmaintenance")->GetComponent<Engine::Text>()->text = "old";
  HttpTestServer server([](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", R"({"name":"n","appName":"a","time":"t"})", "application/json"};
  });
  panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
  ASSERT_TRUE(RunUntil([&] { return Bulletin()->activeSelf(); }));
  // The wait ends as soon as the bulletin is active; two more frames let a later write to the text
  // show before it is compared.
  Engine::Player::RunFrames(2);
  EXPECT_EQ(TextOf("hintmaintenance"), "");
}

TEST_F(LoadPanelTest, AFailedFetchLogsAndShowsTheFixedText) {
  LoadScene();
  HttpTestServer server([](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{404, "Not Found", "no", "text/plain"};
  });
  panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  // rfind with position 0 can match only at the start, so this is a "begins with" test.
  EXPECT_EQ(errors.front().rfind("Error: ", 0), 0u) << errors.front();
  EXPECT_NE(errors.front().find("404"), std::string::npos);
  EXPECT_EQ(TextOf("hintmaintenance"), "获取公告时网络发生错误");
  EXPECT_FALSE(Bulletin()->activeSelf()) << "the view's visibility is not changed on this road";
}

TEST_F(LoadPanelTest, AReplyThatIsNoRecordEndsTheRoutineWithAnError) {
  LoadScene();
  Object("hintmaintenance")->GetComponent<Engine::Text>()->text = "old";
  HttpTestServer server([](const HttpTestServer::Request&) {
    // The body is valid JSON but not an object, so the request itself succeeds and the error comes
    // from reading the reply.
    return HttpTestServer::Reply{200, "OK", "null", "application/json"};
  });
  panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  // The bulletin is shown before the record is read, so it stays visible with its old text. A
  // failed fetch is the reverse: the text changes and the bulletin stays hidden.
  EXPECT_TRUE(Bulletin()->activeSelf());
  EXPECT_EQ(TextOf("hintmaintenance"), "old");
}

TEST_F(LoadPanelTest, AnAnnouncementThatNeverComesOrNeverEndsFailsTheFetch) {
  LoadScene();
  // In milliseconds; short enough for the silent server to fail the fetch well within the 10 s
  // that RunUntil allows.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::WebRequestSilenceTimeout, 300);
  struct Case {
    const char* name;
    HttpTestServer::Reply reply;
    const char* error;
  };
  // The second document is 100,000 characters plus 18 of JSON around them, 100,018 bytes against a
  // limit of 65,536. It is well formed, so only its size can fail it.
  const Case cases[] = {
      {"no answer", HttpTestServer::SaysNothing(), "Error: the server sent nothing for 300 ms"},
      {"a document of 100 kB",
       {200, "OK", R"({"description":")" + std::string(100000, 'x') + R"("})", "application/json"},
       "Error: the reply is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one scene, so the previous error and text are cleared first; otherwise the
    // wait below would end at once on the old error.
    errors.clear();
    Object("hintmaintenance")->GetComponent<Engine::Text>()->text = "old";
    // The reply is captured by reference. `cases` outlives the server, which is destroyed at the
    // end of each round.
    HttpTestServer server([&c](const HttpTestServer::Request&) { return c.reply; });
    panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
    ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front(), c.error);
    EXPECT_EQ(TextOf("hintmaintenance"), "获取公告时网络发生错误");
    EXPECT_FALSE(Bulletin()->activeSelf());
  }
}

// Only `description` is read: a number there reads as its JSON text, a boolean as "True" or
// "False", and the members
// the panel never reads cannot fail the announcement, whatever they hold.
TEST_F(LoadPanelTest, TheAnnouncementReadsWhateverTheUnreadMembersHold) {
  struct Case {
    const char* document;
    const char* shown;
  };
  const Case cases[] = {
      {R"({"description":5})", "5"},
      {R"({"description":true})", "True"},
      {R"({"description":1.25})", "1.25"},
      {R"({"name":{"x":1},"appName":[1,2],"version":2,"time":false,"description":"维护"})", "维护"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // Gives each document a fresh engine and scene. The framework still makes its own SetUp and
    // TearDown calls around the whole test, so both must bear being called repeatedly on one
    // fixture.
    TearDown();
    SetUp();
    LoadScene();
    HttpTestServer server([&](const HttpTestServer::Request&) {
      return HttpTestServer::Reply{200, "OK", c.document, "application/json"};
    });
    panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
    // Waits for either outcome, so that an unexpected error ends the wait at once instead of
    // running into the time limit.
    ASSERT_TRUE(RunUntil([&] { return TextOf("hintmaintenance") == c.shown || !errors.empty(); }));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(TextOf("hintmaintenance"), c.shown);
  }
}

// A document nested 30,000 deep (within the size the fetch takes) is a reply that is no record:
// the routine ends with an error and the view keeps its text.
TEST_F(LoadPanelTest, AnAnnouncementNestedTooDeepEndsTheRoutineWithAnError) {
  // 60,000 bytes in all, and 60,016 inside {"description":...}: both under the 65,536 the fetch
  // accepts, so it is the depth that is put to the test and not the size.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  for (const std::string& document : {deep, R"({"description":)" + deep + "}", R"({"name":)" + deep + "}"}) {
    TearDown();
    SetUp();
    LoadScene();
    Object("hintmaintenance")->GetComponent<Engine::Text>()->text = "old";
    HttpTestServer server([&](const HttpTestServer::Request&) {
      return HttpTestServer::Reply{200, "OK", document, "application/json"};
    });
    panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
    ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
    EXPECT_NE(errors.front().find("nested more than"), std::string::npos) << errors.front();
    EXPECT_LT(errors.front().size(), 1000u) << "the document stays out of the line";
    EXPECT_EQ(TextOf("hintmaintenance"), "old");
  }
}

TEST_F(LoadPanelTest, OpenNetErrorFetchesFromTheAnnouncementHostOverTls) {
  LoadScene();
  // Nothing listens on this port: the HTTPS fetch is started and fails as a connection error.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AnnouncementHost,
                                  "127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()));
  // A page is configured so that an empty `opened` means the panel chose not to open it, not that
  // it had none to open.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::PublicWebPage, "https://www.example.com/");
  panel->OpenNetError([] {});
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors.front().rfind("Error: ", 0), 0u);
  EXPECT_EQ(TextOf("hintmaintenance"), "获取公告时网络发生错误");
  EXPECT_TRUE(opened.empty()) << "the fetch started: no page is opened";
}

TEST_F(LoadPanelTest, TheAnnouncementHostIsTrustedThroughTheDeploymentsAuthority) {
  LoadScene();
  Korvel::Testing::TestAuthority authority;
  // The certificate is issued for the address that the announcement host setting uses. With
  // another name it would be refused even once the authority is known.
  const auto leaf = authority.Issue({"IP:127.0.0.1"});
  Korvel::DevServer::GameHttpServer::Options options;
  options.portName = "announcement";
  options.announcement.description = "今晚维护";
  options.tls = Korvel::DevServer::TlsIdentity{leaf.certificateChainPem, leaf.privateKeyPem};
  Korvel::DevServer::GameHttpServer server(options);
  server.Start();
  // Set after Start, when the server's port can be asked for.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AnnouncementHost, "127.0.0.1:" + std::to_string(server.Port()));

  // The system store alone does not know the authority: the certificate is refused.
  panel->OpenNetError([] {});
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors.front().rfind("Error: ", 0), 0u) << errors.front();
  EXPECT_FALSE(Bulletin()->activeSelf());
  // The connection failed while the certificate was checked, before any announcement was served.
  EXPECT_EQ(server.Snapshot().announcements, 0u);

  // Changed between two openings of the same panel: the authority file takes effect on the next
  // fetch, without reloading the scene.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::TlsCaFile,
                                  authority.WriteCertificateFile("announcement-ca.pem"));
  panel->OpenNetError([] {});
  // The error of the first attempt is still in `errors`, so this wait watches the bulletin
  // instead.
  ASSERT_TRUE(RunUntil([&] { return Bulletin()->activeSelf(); }));
  EXPECT_EQ(TextOf("hintmaintenance"), "今晚维护");
  EXPECT_EQ(server.Snapshot().announcements, 1u);
  server.Stop();
}

TEST_F(LoadPanelTest, WhenTheFetchCannotStartThePublicPageOpens) {
  LoadScene();
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::PublicWebPage, "https://www.example.com/");
  panel->OpenNetError([] {});  // no announcement host is configured
  // Checked without stepping a frame: the fallback happens inside the OpenNetError call itself.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.example.com/"}));
  EXPECT_TRUE(errors.empty()) << "nothing is logged";
}

TEST_F(LoadPanelTest, OnlyAWebPageIsEverOpened) {
  LoadScene();
  // Same road as the test before, with no announcement host; only the scheme differs, so the empty
  // `opened` is due to the scheme.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::PublicWebPage, "file:///etc/passwd");
  panel->OpenNetError([] {});
  EXPECT_TRUE(opened.empty());
}

}  // namespace

// ---- a panel whose scene fields are not set --------------------------------------------------

// Where an unset field is first used, and so where its error shows.
enum class FirstUse { Wake, Start, OpenUpdateGame, Announcement };

// One scene field to leave out, with the step in which the panel first needs it.
struct UnsetFieldCase {
  const char* field;
  FirstUse use;
};

// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// UnsetFieldCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const UnsetFieldCase& c, std::ostream* out) { *out << c.field; }

class LoadPanelUnsetFieldTest : public LoadPanelTest, public ::testing::WithParamInterface<UnsetFieldCase> {};

// The use of an unset field raises a null-reference error naming it: the engine logs the ones
// raised in the panel's own steps and routines, a caller gets the others, and the frame loop
// goes on either way.
TEST_P(LoadPanelUnsetFieldTest, ItsUseRaisesANullReferenceErrorNamingIt) {
  const UnsetFieldCase& c = GetParam();
  // The quotes matter: a bare hint would also be found in an error about 'hintmaintenance'.
  const std::string named = std::string("'") + c.field + "'";
  LoadScene(/*withConsole=*/true, {c.field});
  switch (c.use) {
    // Both steps have already run inside LoadScene, so their error is logged by now and nothing is
    // left to trigger.
    case FirstUse::Wake:
    case FirstUse::Start:
      break;
    case FirstUse::OpenUpdateGame:
      // Loading alone must not complain about a field that is first used later.
      EXPECT_TRUE(errors.empty());
      try {
        panel->OpenUpdateGame();
        // Reached only if the call returns normally, which would otherwise let the case pass
        // without an error.
        ADD_FAILURE() << "no error";
      } catch (const Korvel::NullReferenceError& error) {
        EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
      }
      break;
    // The braces give the server a scope of its own; it is stopped only after the wait has seen
    // the error.
    case FirstUse::Announcement: {
      EXPECT_TRUE(errors.empty());
      HttpTestServer server([](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{200, "OK", R"({"description":"维护公告"})", "application/json"};
      });
      panel->StartCoroutine(panel->GetWebPageText(server.Url("/gonggao.json")));
      ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
      break;
    }
  }
  // OpenUpdateGame throws to its caller, and the engine logs nothing for it. The other three uses
  // run inside engine steps or a routine, so their error shows up as a log line.
  if (c.use != FirstUse::OpenUpdateGame) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("NullReferenceError"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(named), std::string::npos) << errors[0];
  }
  // Two more frames show that the failed step is not repeated: the count stays at one, or at zero
  // where the caller got the exception.
  Engine::Player::RunFrames(2);
  EXPECT_EQ(errors.size(), c.use == FirstUse::OpenUpdateGame ? 0u : 1u);
}

// Covers the eleven fields that LoadScene wires, each once. The field also becomes the test's
// name, which must be unique and made of letters, digits or underscores, so a new field has to fit
// that too.
INSTANTIATE_TEST_SUITE_P(
    EachField, LoadPanelUnsetFieldTest,
    ::testing::Values(UnsetFieldCase{"updateGameObj", FirstUse::Wake}, UnsetFieldCase{"cancel", FirstUse::Start},
                      UnsetFieldCase{"wuKong", FirstUse::Start}, UnsetFieldCase{"zhuBaJie", FirstUse::Start},
                      UnsetFieldCase{"ShaSeng", FirstUse::Start}, UnsetFieldCase{"TangSeng", FirstUse::Start},
                      UnsetFieldCase{"maintenanceOkBtn", FirstUse::Start},
                      UnsetFieldCase{"ok", FirstUse::OpenUpdateGame}, UnsetFieldCase{"hint", FirstUse::OpenUpdateGame},
                      UnsetFieldCase{"maintenanceBulletin", FirstUse::Announcement},
                      UnsetFieldCase{"hintmaintenance", FirstUse::Announcement}),
    [](const auto& info) { return std::string(info.param.field); });

TEST_F(LoadPanelTest, APanelWithoutFieldsLogsItsStepsErrorsAndTheSceneRunsOn) {
  LoadScene(/*withConsole=*/true, {"ok", "cancel", "wuKong", "zhuBaJie", "ShaSeng", "TangSeng", "maintenanceOkBtn",
                                   "updateGameObj", "maintenanceBulletin", "hint", "hintmaintenance"});
  // Eleven fields are missing but only two errors appear, because each step stops at the first
  // unset field it uses: waking at 'updateGameObj', starting at 'cancel', before it gets to the
  // gesture buttons.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("'updateGameObj'"), std::string::npos) << "waking: " << errors[0];
  EXPECT_NE(errors[1].find("'cancel'"), std::string::npos) << "starting: " << errors[1];
  EXPECT_THROW(panel->OpenNetError([] {}), Korvel::NullReferenceError);
  // Testing an unset field as a condition gives false and does not raise; only using it does.
  EXPECT_FALSE(panel->ok);
  // The rest of the scene is untouched: the gesture buttons click without a listener.
  EXPECT_TRUE(Click("wuKong"));
  Engine::Player::RunFrames(3);
  // Still two: the exception from OpenNetError went to the caller and was not logged, and the
  // later frames add nothing.
  EXPECT_EQ(errors.size(), 2u);
}
