// The terminal presentation of the headless UI: what a dialog says and its numbered buttons, the
// progress view as a bar, keys that press buttons, and the scripted answer to the question.

#include <gtest/gtest.h>

#include <sstream>

#include "korvel/common/Clock.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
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

// Each test starts from a new copy of the message box with its dialog shown and its progress view
// inactive. The engine's state is static, so it is reset before and after each test; otherwise
// objects of one test would show up on the screen of the next.
class TerminalPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    box = Engine::Instantiate(std::make_shared<Engine::Prefab>("ShowMsgBox", nlohmann::json::parse(kMessageBox)));
    dialog = box->GetChild(0)->GetChild(2);
    progress = box->GetChild(0)->GetChild(3);
    presenter.AddSource(std::make_unique<Shell::EngineUiSource>());
    // clicks records child indices, not the numbers on the screen: the button shown as [1] is
    // child 2 and the one shown as [2] is child 3.
    for (int i : {2, 3}) {
      dialog->GetChild(static_cast<std::size_t>(i))
          ->GetComponent<Engine::Button>()
          ->onClick.AddListener(Korvel::Delegate<void()>([this, i] { clicks.push_back(i); }));
    }
  }
  void TearDown() override { Engine::Player::Reset(); }

  // Declared before the presenter, which goes on writing to it after construction, so it must be
  // made first and destroyed last.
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
  // Numbers go to visible buttons only. Key 2 first pressed child 3; once child 2 was hidden, the
  // same button became number 1, so child 3 is recorded twice.
  EXPECT_EQ(clicks, (std::vector<int>{3, 3}));
}

TEST_F(TerminalPresenterTest, TheProgressViewIsABarWithItsStatusLine) {
  dialog->SetActive(false);
  progress->SetActive(true);
  progress->GetChild(0)->GetComponent<Engine::Slider>()->SetValue(0.5f);
  const auto& screen = presenter.Present();
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"下载成功"}));
  ASSERT_TRUE(screen.progress.has_value());
  EXPECT_FLOAT_EQ(screen.progress->share, 0.5f);
  EXPECT_EQ(screen.progress->amount, "5/10");
  EXPECT_TRUE(screen.buttons.empty());
  // The bar has 20 cells, so a share of 0.5 fills 10. The amount is the text of the view itself,
  // because no transfer was reported to this presenter.
  EXPECT_EQ(out.str(), "==== screen ====\n下载成功\n[##########----------]  50%  5/10\n");
}

// Without a terminal: a progress line per 5% step; the block is written again only when the
// lines around the bar change.
TEST_F(TerminalPresenterTest, WithoutATerminalProgressIsALinePerStep) {
  dialog->SetActive(false);
  progress->SetActive(true);
  auto slider = progress->GetChild(0)->GetComponent<Engine::Slider>();
  for (float share : {0.0f, 0.01f, 0.02f, 0.06f, 0.07f, 0.5f, 0.99f, 1.0f}) {
    slider->SetValue(share);
    presenter.Present();
  }
  const std::string text = out.str();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::size_t bars = 0;
  // A bar with a filled cell starts with "[#" and the one for 0% with "[-", so two loops are
  // needed to count all the lines.
  for (auto at = text.find("[#"); at != std::string::npos; at = text.find("[#", at + 1)) ++bars;
  std::size_t empty = 0;
  for (auto at = text.find("[-"); at != std::string::npos; at = text.find("[-", at + 1)) ++empty;
  EXPECT_EQ(empty, 1u) << text;  // 0% (0.01 and 0.02 share its step)
  EXPECT_EQ(bars, 4u) << text;   // 5% (0.07 shares it), 50%, 95%, 100%
  // Finding the first and the last header at the same place means that there is exactly one.
  EXPECT_EQ(text.find("==== screen ===="), text.rfind("==== screen ====")) << "one block";
}

TEST_F(TerminalPresenterTest, OnATerminalTheProgressLineIsRedrawnInPlaceWithBytesSpeedAndTimeLeft) {
  Korvel::ManualClock clock;
  std::ostringstream screen;
  TerminalPresenter onTerminal(screen, true, clock);
  onTerminal.AddSource(std::make_unique<Shell::EngineUiSource>());
  dialog->SetActive(false);
  progress->SetActive(true);
  auto slider = progress->GetChild(0)->GetComponent<Engine::Slider>();
  const std::uint64_t total = 10 * 1024 * 1024;
  onTerminal.ReportTransfer(0, total);
  slider->SetValue(0);
  onTerminal.Present();
  clock.Advance(std::chrono::seconds(2));
  // A quarter of 10 MiB in 2 seconds is 1.25 MiB/s, printed as 1.2, and the remaining 7.5 MiB take
  // 6 seconds at that speed, hence "0:06 left". The report at 0 seconds is needed as the starting
  // point; on its own it gives no speed, only dashes.
  onTerminal.ReportTransfer(total / 4, total);
  slider->SetValue(0.25f);
  onTerminal.Present();
  const std::string text = screen.str();
  EXPECT_EQ(text,
            "==== screen ====\n下载成功\n"
            "\r[--------------------]   0%  0.0/10.0 MiB  --- B/s  --:-- left\x1b[K"
            "\r[#####---------------]  25%  2.5/10.0 MiB  1.2 MiB/s  0:06 left\x1b[K");
  // A new block ends the progress line first.
  progress->GetChild(1)->GetComponent<Engine::Text>()->text = "下载失败";
  onTerminal.Present();
  // text was copied before the change, so its size marks where the new output starts. 18 is the
  // length of the header, 16 characters, with a newline on each side.
  EXPECT_EQ(screen.str().substr(text.size(), 18), "\n==== screen ====\n");
}

TEST_F(TerminalPresenterTest, TheEngineUiCoversTheLayersBelowIt) {
  struct Below final : Shell::ScreenSource {
    void Describe(Shell::Screen& screen) override { screen.lines.push_back("正在加载…"); }
  };
  // Sources lie in the order in which they were added, the first on top. While the engine's box
  // has something to show, this one's line stays out of the screen.
  presenter.AddSource(std::make_unique<Below>());
  EXPECT_EQ(presenter.Present().lines, (std::vector<std::string>{"line one", "line two"}));
  // The box has to be gone before the very next Present, with no frame in between, so it is
  // destroyed at once.
  Engine::Object::DestroyImmediate(box);
  EXPECT_EQ(presenter.Present().lines, (std::vector<std::string>{"正在加载…"})) << "nothing above it any more";
}

TEST_F(TerminalPresenterTest, TheScriptedAnswerClicksDownloadOncePerQuestion) {
  EXPECT_FALSE(presenter.AnswerQuestion()) << "answers only when asked to";
  presenter.SetAnswerQuestions(true);
  EXPECT_TRUE(presenter.AnswerQuestion());
  EXPECT_FALSE(presenter.AnswerQuestion()) << "the same question is answered once";
  // 3 is the child index of the download button: the scripted answer never presses the quit
  // button, child 2.
  EXPECT_EQ(clicks, (std::vector<int>{3}));

  // The failure dialog (first button hidden) is no question.
  dialog->GetChild(2)->SetActive(false);
  // Present is not called in this test, so it is this call that sees the question gone. That is
  // what lets the same dialog count as a new question when its first button returns.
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
  // 0.0f / 0.0f is NaN, for which every ordering comparison is false, so limits checked by
  // comparison alone can let it through. It has to be drawn as an empty bar.
  EXPECT_EQ(Shell::ProgressBar(0.0f / 0.0f), "[--------------------]   0%");
  // 0.333 of 3 cells is 0.999, which rounds to one filled cell; cutting off the fraction would
  // leave none.
  EXPECT_EQ(Shell::ProgressBar(0.333f, 3), "[#--]  33%");
}

TEST(TransferLine, SizesSpeedAndTimeLeft) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The unit changes at 1024, not at 1000, so 1023 is still printed in bytes. Bytes have no
  // decimals, KiB and MiB one, GiB two, and a negative size is shown as zero.
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KiB"}, Case{1536 * 1024, "1.5 MiB"},
                        Case{1.25 * 1024 * 1024 * 1024, "1.25 GiB"}, Case{-5, "0 B"}}) {
    EXPECT_EQ(Shell::ByteSize(c.bytes), c.text);
  }
  EXPECT_EQ(Shell::TimeLeft(std::nullopt), "--:--");
  EXPECT_EQ(Shell::TimeLeft(std::chrono::seconds(0)), "0:00");
  EXPECT_EQ(Shell::TimeLeft(std::chrono::seconds(75)), "1:15");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hours appear only when there are some,
  // and the minutes are then filled up to two digits.
  EXPECT_EQ(Shell::TimeLeft(std::chrono::seconds(3725)), "1:02:05");

  EXPECT_EQ(Shell::TransferLine(0.5f, std::nullopt, "下载文件进度：1/2"),
            "[##########----------]  50%  下载文件进度：1/2");
  // Both figures take the unit of the total, so 512 of 1024 bytes reads 0.5/1.0 KiB and not 512 B.
  // The 512 bytes left at 256 per second give 2 seconds. Without figures, as above, the given text
  // is printed in their place.
  EXPECT_EQ(Shell::TransferLine(0.5f, Shell::TransferFigures{512, 1024, 256.0}),
            "[##########----------]  50%  0.5/1.0 KiB  256 B/s  0:02 left");
  EXPECT_EQ(Shell::TransferLine(1.0f, Shell::TransferFigures{300, 300, 100.0}),
            "[####################] 100%  300/300 B  100 B/s  0:00 left");
  // Without a speed the time left is unknown too, and both are dashes. The ull suffix matters: 3
  // << 30 does not fit a 32-bit int.
  EXPECT_EQ(Shell::TransferLine(0.0f, Shell::TransferFigures{0, 3ull << 30, std::nullopt}),
            "[--------------------]   0%  0.00/3.00 GiB  --- B/s  --:-- left");
}

TEST(TransferMeter, AveragesSinceTheFirstReportAndStartsOverWhenTheCountFalls) {
  Korvel::ManualClock clock;
  Shell::TransferMeter meter(clock);
  // Before the first report there are no figures at all; after it there are figures, but still
  // without a speed.
  EXPECT_FALSE(meter.Figures());
  meter.Report(1000, 10000);
  EXPECT_FALSE(meter.Figures()->bytesPerSecond) << "no speed before time has passed";
  clock.Advance(std::chrono::seconds(2));
  meter.Report(5000, 10000);
  // The average runs from the first report and not from zero: (5000 - 1000) bytes in 2 seconds are
  // 2000 per second. Bytes that were already there at the first report do not raise the speed.
  EXPECT_DOUBLE_EQ(*meter.Figures()->bytesPerSecond, 2000.0);
  clock.Advance(std::chrono::seconds(1));
  // 100 is less than the 5000 reported before, and a falling count is taken as the start of
  // another download. The starting point moves here, so there is no speed again although the clock
  // has gone on.
  meter.Report(100, 10000);  // a new download
  EXPECT_FALSE(meter.Figures()->bytesPerSecond);
  EXPECT_EQ(meter.Figures()->current, 100u);
}

TEST(DeploymentSettingsCheck, NamesWhatTheStartSceneNeedsAndTheSettingsLack) {
  // The settings are shared by the whole process. They are cleared here and again at the end, so
  // that this test neither sees values of others nor leaves its own behind.
  Korvel::DeploymentSettings::Reset();
  auto scene = [](nlohmann::json launcherFields) {
    return nlohmann::json{
        {"objects", {{{"name", "l"}, {"components", {{{"type", "LoadDll"}, {"fields", launcherFields}}}}}}}};
  };
  auto keys = [](const std::vector<Shell::MissingSetting>& missing) {
    std::vector<std::string> names;
    for (const auto& m : missing) names.push_back(m.key);
    return names;
  };
  using Names = std::vector<std::string>;
  // What is needed grows with PlayMode: 0 asks for the two AES values only, 1 adds the publisher's
  // key and 2 both content addresses. In the last case the scene's own fields supply the two
  // addresses, so the settings need not.
  EXPECT_EQ(keys(Shell::MissingDeploymentSettings(scene({{"PlayMode", 0}}))), (Names{"aes.key", "aes.iv"}));
  EXPECT_EQ(keys(Shell::MissingDeploymentSettings(scene({{"PlayMode", 1}}))),
            (Names{"aes.key", "aes.iv", "content.publisher_key"}));
  EXPECT_EQ(keys(Shell::MissingDeploymentSettings(scene({{"PlayMode", 2}}))),
            (Names{"aes.key", "aes.iv", "content.publisher_key", "content.main_url", "content.fallback_url"}));
  EXPECT_EQ(keys(Shell::MissingDeploymentSettings(
                scene({{"PlayMode", 3}, {"DefaultHostServer", "http://a"}, {"FallbackHostServer", "http://b"}}))),
            (Names{"aes.key", "aes.iv", "content.publisher_key"}));
  Korvel::DeploymentSettings::Set("aes.key", "k");
  Korvel::DeploymentSettings::Set("aes.iv", "v");
  Korvel::DeploymentSettings::Set("content.publisher_key", "p");
  Korvel::DeploymentSettings::Set("content.main_url", "http://a");
  Korvel::DeploymentSettings::Set("content.fallback_url", "http://b");
  EXPECT_TRUE(Shell::MissingDeploymentSettings(scene({{"PlayMode", 2}})).empty());
  const std::string message = Shell::MissingSettingMessage({"aes.iv", "the IV"});
  EXPECT_NE(message.find("\"aes.iv\""), std::string::npos);
  EXPECT_NE(message.find("KORVEL_AES_IV"), std::string::npos);
  EXPECT_NE(message.find("--settings FILE"), std::string::npos);
  Korvel::DeploymentSettings::Reset();
}

TEST(SceneFields, OverridesReachTheFirstComponentOfEachType) {
  // Object c lies one level below b but comes before d in the text. It must count as the first
  // ClientManager, which a search that finished the top level first would get wrong.
  auto scene = nlohmann::json::parse(R"({"objects": [
      {"name": "a", "components": [{"type": "Camera"}]},
      {"name": "b", "children": [{"name": "c", "components": [{"type": "ClientManager", "fields": {"port": 1, "ip": "x"}}]}]},
      {"name": "d", "components": [{"type": "ClientManager", "fields": {"port": 2}}]}]})");
  nlohmann::json fields;
  // The text before the dot is the component type, the text up to the equals sign the field, and
  // the rest the value. The value is read as JSON where possible, so 40123 becomes a number and []
  // an empty list. A missing type, field or equals sign is refused.
  ASSERT_TRUE(Shell::ParseSceneField("ClientManager.port=40123", fields));
  ASSERT_TRUE(Shell::ParseSceneField("LoadDll.HotDllName=[]", fields));
  ASSERT_TRUE(Shell::ParseSceneField("ClientManager.scheme=ws", fields));  // not JSON: a text
  EXPECT_FALSE(Shell::ParseSceneField("ClientManager", fields));
  EXPECT_FALSE(Shell::ParseSceneField("ClientManager.=1", fields));
  EXPECT_FALSE(Shell::ParseSceneField(".port=1", fields));

  auto missing = Shell::ApplySceneFields(scene, fields);
  // A type that no object in the scene has is reported back to the caller; no component is added
  // for it.
  EXPECT_EQ(missing, (std::vector<std::string>{"LoadDll"}));
  const auto& first = scene["objects"][1]["children"][0]["components"][0]["fields"];
  // Overrides are merged into the existing fields: port is replaced, scheme is added and ip keeps
  // its value. The second ClientManager keeps its port 2.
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
  // The pointers lead into the strings' own buffers, so words must stay alive and unchanged as
  // long as argv is used.
  for (auto& w : words) argv.push_back(w.data());
  auto parsed = Shell::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  EXPECT_TRUE(parsed.options.answerYes);
  // 0 is an accepted frame rate, while -1 is refused below, so the lower limit lies between them.
  EXPECT_EQ(parsed.options.frameRate, 0);
  EXPECT_EQ(parsed.options.timeLimit, std::chrono::seconds(5));
  EXPECT_EQ(parsed.options.versionCode, 7);
  EXPECT_EQ(parsed.options.sceneFields, (std::vector<std::string>{"LoadDll.PlayMode=1"}));
  EXPECT_EQ(parsed.options.scene, "/tmp/x.scene.json");

  // bad is a copy and not a const reference, because data() gives the writable char* that argv
  // needs only on a non-const string. The last case shows that a number must fill its whole word:
  // "7x" is not read as 7.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"s", "--fps", "-1"}, {"s", "--fps"}, {"s", "--what"}, {"s", "--version-code", "7x"}}) {
    std::vector<char*> badArgv;
    for (auto& w : bad) badArgv.push_back(w.data());
    EXPECT_FALSE(Shell::ParseCommandLine(static_cast<int>(badArgv.size()), badArgv.data()).error.empty()) << bad[1];
  }
}

}  // namespace
