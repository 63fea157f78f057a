// The terminal presentation of the headless UI: what a dialog says and its numbered buttons, the
// progress view as a bar, keys that press buttons, and the scripted answer to the question.

#include <gtest/gtest.h>

#include <sstream>

#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/shell/Shell.h"
#include "korvel/shell/TerminalPresenter.h"

namespace {

using Shell::TerminalPresenter;

// A message box laid out as the launcher addresses it: 0 panel / 2 dialog (1 text, 2 and 3
// buttons) and 0 panel / 3 progress view (0 slider, 1 status, 2 amount).
const char* kMessageBox = R"json({
  "name": "ShowMsgBox",
  "children": [{ "name": "Panel", "children": [
    {"name": "Shade"}, {"name": "Frame"},
    {"name": "Dialog", "children": [
      {"name": "Title"},
      {"name": "Message", "components": [{"type": "Text", "fields": {"text": "line one\nline two"}}]},
      {"name": "Quit", "components": [{"type": "Button"}],
       "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "退出"}}]}]},
      {"name": "Go", "components": [{"type": "Button"}],
       "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "下载"}}]}]}]},
    {"name": "Progress", "active": false, "children": [
      {"name": "Bar", "components": [{"type": "Slider"}]},
      {"name": "Status", "components": [{"type": "Text", "fields": {"text": "下载成功"}}]},
      {"name": "Amount", "components": [{"type": "Text", "fields": {"text": "5/10"}}]}]}]}]
})json";

class TerminalPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    box = Engine::Instantiate(std::make_shared<Engine::Prefab>("ShowMsgBox", nlohmann::json::parse(kMessageBox)));
    dialog = box->GetChild(0)->GetChild(2);
    progress = box->GetChild(0)->GetChild(3);
    presenter.AddSource(std::make_unique<Shell::EngineUiSource>());
    for (int i : {2, 3}) {
      dialog->GetChild(static_cast<std::size_t>(i))
          ->GetComponent<Engine::Button>()
          ->onClick.AddListener(Korvel::Delegate<void()>([this, i] { clicks.push_back(i); }));
    }
  }
  void TearDown() override { Engine::Player::Reset(); }

  std::ostringstream out;
  TerminalPresenter presenter{out};
  std::shared_ptr<Engine::GameObject> box, dialog, progress;
  std::vector<int> clicks;
};

TEST_F(TerminalPresenterTest, ADialogShowsItsLinesAndNumberedButtonsOnce) {
  presenter.Present();
  EXPECT_EQ(out.str(), "==== screen ====\nline one\nline two\n[1] 退出  [2] 下载\n");
  presenter.Present();  // nothing changed: nothing more is written
  EXPECT_EQ(out.str(), "==== screen ====\nline one\nline two\n[1] 退出  [2] 下载\n");
}

TEST_F(TerminalPresenterTest, KeysPressTheVisibleButtonOfThatNumber) {
  presenter.Present();
  EXPECT_TRUE(presenter.Press('2'));
  EXPECT_FALSE(presenter.Press('3'));
  EXPECT_FALSE(presenter.Press('x'));
  EXPECT_FALSE(presenter.Press('0'));
  dialog->GetChild(2)->SetActive(false);  // the failure dialog shows only the second button
  presenter.Present();
  EXPECT_TRUE(presenter.Press('1'));
  EXPECT_EQ(clicks, (std::vector<int>{3, 3}));
}

TEST_F(TerminalPresenterTest, TheProgressViewIsABarWithItsStatusLines) {
  dialog->SetActive(false);
  progress->SetActive(true);
  progress->GetChild(0)->GetComponent<Engine::Slider>()->SetValue(0.5f);
  const auto& screen = presenter.Present();
  ASSERT_EQ(screen.lines.size(), 3u);
  EXPECT_EQ(screen.lines[0], "[##########----------]  50%");
  EXPECT_EQ(screen.lines[1], "下载成功");
  EXPECT_EQ(screen.lines[2], "5/10");
  EXPECT_TRUE(screen.buttons.empty());
}

TEST_F(TerminalPresenterTest, TheScriptedAnswerClicksDownloadOncePerQuestion) {
  EXPECT_FALSE(presenter.AnswerQuestion()) << "answers only when asked to";
  presenter.SetAnswerQuestions(true);
  EXPECT_TRUE(presenter.AnswerQuestion());
  EXPECT_FALSE(presenter.AnswerQuestion()) << "the same question is answered once";
  EXPECT_EQ(clicks, (std::vector<int>{3}));

  // The failure dialog (first button hidden) is no question.
  dialog->GetChild(2)->SetActive(false);
  EXPECT_FALSE(presenter.AnswerQuestion());
  // The question again, after it was gone: answered again.
  dialog->GetChild(2)->SetActive(true);
  EXPECT_TRUE(presenter.AnswerQuestion());
  EXPECT_EQ(clicks, (std::vector<int>{3, 3}));
}

TEST(ProgressBar, ClampsAndRounds) {
  EXPECT_EQ(Shell::ProgressBar(0), "[--------------------]   0%");
  EXPECT_EQ(Shell::ProgressBar(1), "[####################] 100%");
  EXPECT_EQ(Shell::ProgressBar(2), "[####################] 100%");
  EXPECT_EQ(Shell::ProgressBar(-1), "[--------------------]   0%");
  EXPECT_EQ(Shell::ProgressBar(0.0f / 0.0f), "[--------------------]   0%");
  EXPECT_EQ(Shell::ProgressBar(0.333f, 3), "[#--]  33%");
}

TEST(SceneFields, OverridesReachTheFirstComponentOfEachType) {
  auto scene = nlohmann::json::parse(R"({"objects": [
      {"name": "a", "components": [{"type": "Camera"}]},
      {"name": "b", "children": [{"name": "c", "components": [{"type": "ClientManager", "fields": {"port": 1, "ip": "x"}}]}]},
      {"name": "d", "components": [{"type": "ClientManager", "fields": {"port": 2}}]}]})");
  nlohmann::json fields;
  ASSERT_TRUE(Shell::ParseSceneField("ClientManager.port=40123", fields));
  ASSERT_TRUE(Shell::ParseSceneField("LoadDll.HotDllName=[]", fields));
  ASSERT_TRUE(Shell::ParseSceneField("ClientManager.scheme=ws", fields));  // not JSON: a text
  EXPECT_FALSE(Shell::ParseSceneField("ClientManager", fields));
  EXPECT_FALSE(Shell::ParseSceneField("ClientManager.=1", fields));
  EXPECT_FALSE(Shell::ParseSceneField(".port=1", fields));

  auto missing = Shell::ApplySceneFields(scene, fields);
  EXPECT_EQ(missing, (std::vector<std::string>{"LoadDll"}));
  const auto& first = scene["objects"][1]["children"][0]["components"][0]["fields"];
  EXPECT_EQ(first["port"], 40123);
  EXPECT_EQ(first["scheme"], "ws");
  EXPECT_EQ(first["ip"], "x");
  EXPECT_EQ(scene["objects"][2]["components"][0]["fields"]["port"], 2);
}

TEST(CommandLine, ReadsOptionsAndRefusesBadOnes) {
  std::vector<std::string> words = {"korvel-shell",   "--yes", "--fps",   "0",
                                    "--time-limit",   "5",     "--set",   "LoadDll.PlayMode=1",
                                    "--version-code", "7",     "--scene", "/tmp/x.scene.json"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  auto parsed = Shell::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  EXPECT_TRUE(parsed.options.answerYes);
  EXPECT_EQ(parsed.options.frameRate, 0);
  EXPECT_EQ(parsed.options.timeLimit, std::chrono::seconds(5));
  EXPECT_EQ(parsed.options.versionCode, 7);
  EXPECT_EQ(parsed.options.sceneFields, (std::vector<std::string>{"LoadDll.PlayMode=1"}));
  EXPECT_EQ(parsed.options.scene, "/tmp/x.scene.json");

  for (std::vector<std::string> bad :
       {std::vector<std::string>{"s", "--fps", "-1"}, {"s", "--fps"}, {"s", "--what"}, {"s", "--version-code", "7x"}}) {
    std::vector<char*> badArgv;
    for (auto& w : bad) badArgv.push_back(w.data());
    EXPECT_FALSE(Shell::ParseCommandLine(static_cast<int>(badArgv.size()), badArgv.data()).error.empty()) << bad[1];
  }
}

}  // namespace
