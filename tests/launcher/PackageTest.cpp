#include "LauncherFixture.h"

#include "ContentServer.h"
#include "detail/LauncherTexts.h"
#include "korvel/engine/Time.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace launcher_test {
namespace {

using Korvel::DevServer::ContentFault;
using Korvel::DevServer::ContentServer;
using Korvel::DevServer::Site;

// The launcher registers these names in this order, whatever HotDllName contains. If one is
// missing from the package, the start stops.
const std::vector<std::string> kMetadata = {"mscorlib.dll", "System.dll", "System.Core.dll"};

// With "RectTransform" the entry needs no loaded module. "FirstEntry" is used together with
// First.dll and logs a line when it wakes.
json EntryWith(const std::string& componentType) {
  return {{"name", "GameEntry"}, {"components", {{{"type", componentType}}}}};
}

class PackageTest : public LauncherTest {
 protected:
  void SetUp() override {
    // The base runs first because it creates temp, which the package folder is placed in.
    LauncherTest::SetUp();
    content = std::make_unique<ContentPackage>(temp / "content");
  }
  void TearDown() override {
    // The server goes before the base teardown, which deletes the folder it serves. Offline tests
    // never create one, hence the check.
    if (server) server->Stop();
    server.reset();
    LauncherTest::TearDown();
  }

  /// Publishes the package and boots in offline mode from the published folder.
  void BootOffline(const json& extraFields = json::object()) {
    // Whatever the test wants in the package has to be staged before this call.
    content->Publish();
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::ContentPublisherKey, content->PublicKey());
    Korvel::DeploymentSettings::Set("content.builtin_root", content->output().string());
    json fields = {{"PlayMode", 1}};
    // update overwrites equal keys, so a test's own fields win over the defaults given here.
    fields.update(extraFields);
    LoadStartScene(fields);
  }

  /// Publishes the package, serves it at two base URLs and boots in host mode (or `playMode`).
  void BootHost(const json& extraFields = json::object(), int playMode = 2) {
    content->Publish();
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::ContentPublisherKey, content->PublicKey());
    // Serves the same published folder that offline mode reads directly, so both modes see
    // identical content.
    server = std::make_unique<ContentServer>(ContentServer::Options{content->output(), 0, 0, 2});
    server->Start();
    json fields = {{"PlayMode", playMode},
                   {"DefaultHostServer", server->MainBaseUrl()},
                   {"FallbackHostServer", server->FallbackBaseUrl()}};
    fields.update(extraFields);
    // No frames are run here. A test can still set a server fault or change a setting after this
    // returns, and the launcher will meet it when frames run.
    LoadStartScene(fields);
  }

  /// The message box's parts, by the child indices the launcher uses.
  static std::shared_ptr<Engine::GameObject> Box() {
    // Gives nullptr both when the box was never shown and when it has been destroyed, as Find
    // alone does not settle whether the object is alive.
    auto box = Engine::GameObject::Find("ShowMsgBox");
    return Engine::IsAlive(box) ? box : nullptr;
  }
  // This and the helpers built on it dereference Box() unchecked, so a test first waits until the
  // box exists.
  static std::shared_ptr<Engine::GameObject> Dialog() { return Box()->GetChild(0)->GetChild(2); }
  static std::shared_ptr<Engine::GameObject> Progress() { return Box()->GetChild(0)->GetChild(3); }
  static std::string DialogText() { return Dialog()->GetChild(1)->GetComponent<Engine::Text>()->text; }
  // On the update question this button quits; on the failure dialog it is hidden.
  static std::shared_ptr<Engine::Button> FirstButton() { return Dialog()->GetChild(2)->GetComponent<Engine::Button>(); }
  // On the update question this button starts the download; on the failure dialog it is the one
  // left visible, and it quits.
  static std::shared_ptr<Engine::Button> SecondButton() {
    return Dialog()->GetChild(3)->GetComponent<Engine::Button>();
  }
  static std::string Status() { return Progress()->GetChild(1)->GetComponent<Engine::Text>()->text; }
  static std::string ProgressText() { return Progress()->GetChild(2)->GetComponent<Engine::Text>()->text; }
  static float Slider() { return Progress()->GetChild(0)->GetComponent<Engine::Slider>()->value(); }

  bool EntryStarted() const { return Engine::GameObject::Find("GameEntry") != nullptr; }

  /// The start-up ended once, at the game start, with a cause holding `part`, and the failure
  /// dialog says the game could not be loaded.
  void ExpectGameStartStopped(const std::string& part) {
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].step, LaunchReports::Stop::Step::GameStart);
    EXPECT_NE(stops[0].cause.find(part), std::string::npos) << stops[0].cause;
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(DialogText(), "游戏加载失败");
    EXPECT_FALSE(FirstButton()->gameObject()->activeSelf());
  }

  std::unique_ptr<ContentPackage> content;
  std::unique_ptr<ContentServer> server;
};

TEST_F(PackageTest, NothingToDownloadLoadsTheCodeAndStartsTheGameInOrder) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddModule("Second.dll", KORVEL_LAUNCHER_SECOND_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  BootOffline({{"HotDllName", {"First.dll", "Second.dll"}}});
  // The entry's own line is the last step of the start, so once it appears all earlier lines can
  // be checked without further frames.
  ASSERT_TRUE(RunUntil([&] { return Logged("FirstEntry awake"); }));

  EXPECT_TRUE(Logged("开始下载资源"));
  EXPECT_EQ(LinesWith("没有资源更新，直接进入游戏加载环节").size(), 1u);
  EXPECT_EQ(Box(), nullptr) << "no message box on the road without a download";

  const auto registrations = LinesWith("LoadMetadataForAOTAssembly:");
  // Comparing the whole list checks the count, the order and the result of each registration at
  // once.
  EXPECT_EQ(registrations,
            (std::vector<std::string>{"LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:OK",
                                      "LoadMetadataForAOTAssembly:System.dll. mode:SuperSet ret:OK",
                                      "LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK"}));
  const int lastMetadata = IndexOf("LoadMetadataForAOTAssembly:System.Core.dll");
  const int first = IndexOf("module First loaded");
  const int second = IndexOf("module Second loaded");
  const int entry = IndexOf("FirstEntry awake");
  // The registration is known to be present, so its index is at least 0. A missing module line
  // would give -1 and fail this comparison.
  EXPECT_LT(lastMetadata, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, entry);
  EXPECT_TRUE(EntryStarted());
  EXPECT_TRUE(Errors().empty()) << Errors().front();

  // The table keeps every code asset, byte for byte as the package holds it.
  EXPECT_EQ(LoadDll::GetAssetData("System.dll").ToStdString(), MetadataBytes("System.dll"));
  EXPECT_EQ(LoadDll::GetAssetData("First.dll").ToStdString(), ReadFile(KORVEL_LAUNCHER_FIRST_MODULE));
  // An asset that was not loaded raises an error; it does not come back as empty data.
  EXPECT_THROW((void)LoadDll::GetAssetData("Never.dll"), Korvel::KeyNotFoundError);
}

TEST_F(PackageTest, EmptyHotDllNameStillRegistersMetadataAndStartsTheEntry) {
  content->AddMetadata(kMetadata);
  content->AddEntry(EntryWith("RectTransform"));
  BootOffline();
  ASSERT_TRUE(RunUntil([&] { return EntryStarted(); }));
  EXPECT_EQ(LinesWith("LoadMetadataForAOTAssembly:").size(), 3u);
  // The leading space makes the search fit lines of the form "module First loaded".
  EXPECT_TRUE(LinesWith(" loaded").empty()) << "no module is loaded";
  EXPECT_TRUE(Errors().empty());
}

// A bad registration does not end the loop: the first file reports NOT_METADATA, the other two are
// still registered, and the entry starts.
TEST_F(PackageTest, AFailedRegistrationIsLoggedAndTheNextFollows) {
  content->AddCode("mscorlib.dll", "not metadata at all");
  content->AddMetadata({"System.dll", "System.Core.dll"});
  content->AddEntry(EntryWith("RectTransform"));
  BootOffline();
  ASSERT_TRUE(RunUntil([&] { return EntryStarted(); }));
  const auto registrations = LinesWith("LoadMetadataForAOTAssembly:");
  ASSERT_EQ(registrations.size(), 3u);
  EXPECT_EQ(registrations[0], "LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:NOT_METADATA");
  EXPECT_EQ(registrations[1], "LoadMetadataForAOTAssembly:System.dll. mode:SuperSet ret:OK");
}

TEST_F(PackageTest, AMissingCodeAssetStopsBeforeAnyRegistrationOrLoad) {
  content->AddMetadata({"mscorlib.dll", "System.Core.dll"});  // System.dll is missing
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  BootOffline({{"HotDllName", {"First.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return !Messages(Engine::LogType::Exception).empty(); }));
  Frames(10);
  EXPECT_NE(Messages(Engine::LogType::Exception).front().find("System.dll"), std::string::npos);
  EXPECT_TRUE(LinesWith("LoadMetadataForAOTAssembly:").empty());
  EXPECT_FALSE(Logged("module First loaded"));
  EXPECT_FALSE(EntryStarted());
  // The start-up ends at the failure dialog, with its cause; its button quits.
  ExpectGameStartStopped("the code asset Assets/AssetPack/Code/System.dll cannot be read: ");
  ASSERT_TRUE(SecondButton()->Click());
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(PackageTest, AMissingGameEntryIsNoError) {
  content->AddMetadata(kMetadata);
  BootOffline();
  ASSERT_TRUE(RunUntil([&] { return LinesWith("LoadMetadataForAOTAssembly:").size() == 3; }));
  Frames(5);
  EXPECT_FALSE(EntryStarted());
  EXPECT_TRUE(Errors().empty());
  // Nothing of the game can start: the start-up says so instead of waiting for ever.
  ExpectGameStartStopped("no game entry at Assets/AssetPack/Prefabs/GameEntry");
}

TEST_F(PackageTest, AModuleThatCannotLoadEndsTheStartAfterTheOnesBeforeIt) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddCode("Broken.dll", "this is no shared object");
  content->AddEntry(EntryWith("FirstEntry"));
  BootOffline({{"HotDllName", {"First.dll", "Broken.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return !Messages(Engine::LogType::Exception).empty(); }));
  Frames(5);
  EXPECT_TRUE(Logged("module First loaded"));
  EXPECT_FALSE(EntryStarted());
  ExpectGameStartStopped("the game cannot start: not a loadable module: Broken.dll: ");
}

TEST_F(PackageTest, AnUnsignedPackageIsNeverLoaded) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  // Published by hand because BootOffline would store the matching key. This package is intact and
  // signed, only by a different publisher than the settings name.
  content->Publish();
  // The settings name another publisher: the manifest's signature does not check out.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::ContentPublisherKey,
                                  Korvel::Assets::SigningKey::Generate().PublicKey().ToBase64());
  Korvel::DeploymentSettings::Set("content.builtin_root", content->output().string());
  // The failed manifest check leads to the failure dialog before any metadata is registered or
  // module loaded.
  LoadStartScene({{"PlayMode", 1}, {"HotDllName", {"First.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  EXPECT_EQ(DialogText(), "资源下载失败");
  EXPECT_FALSE(Logged("module First loaded"));
  EXPECT_FALSE(Logged("LoadMetadataForAOTAssembly:"));
}

TEST_F(PackageTest, HostModeAsksBeforeDownloadingThenShowsProgressAndStarts) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  BootHost({{"HotDllName", {"First.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  Frames(2);

  EXPECT_TRUE(Logged(" 资源包初始化成功！"));
  const auto counts = LinesWith("文件总数:");
  ASSERT_EQ(counts.size(), 1u);
  // Five files: three metadata assets, one module and the entry template.
  EXPECT_EQ(counts[0].rfind("文件总数:5:::总大小:", 0), 0u) << counts[0];
  // The byte total is whatever follows the last colon of the line; the dialog text, the success
  // line and the saved record are compared with it below.
  const std::uint64_t total = std::stoull(counts[0].substr(counts[0].rfind(':') + 1));
  EXPECT_TRUE(Dialog()->activeSelf());
  EXPECT_FALSE(Progress()->activeSelf());
  EXPECT_EQ(DialogText(), "有新版本需要更新!\n--需要更新数量:5\n需要流量：" + LauncherText::MegabytesText(total) + "M");
  EXPECT_FALSE(EntryStarted());

  // The download ends some frames (each moving the clock) after the click, depending on how fast
  // the transfers run: its record's time lies between the two.
  const std::int64_t clickedAt = Engine::Time::UnixMillis() / 1000;
  ASSERT_TRUE(SecondButton()->Click());
  ASSERT_TRUE(RunUntil([&] { return Logged("FirstEntry awake"); }));
  // The box was open during the download. It is gone here because the launcher closes it once the
  // code loading begins.
  EXPECT_EQ(Box(), nullptr) << "the code loading closes the message box";
  EXPECT_TRUE(Logged(" 更新完成!"));
  EXPECT_EQ(LinesWith("开始下载：文件名：").size(), 5u);
  EXPECT_EQ(LinesWith("下载成功 " + std::to_string(total)).size(), 1u);
  EXPECT_TRUE(Errors().empty());

  const json record = json::parse(Engine::PlayerPrefs::GetString("downLoadSize"));
  EXPECT_EQ(record.at("downLoadSize").get<std::int64_t>(), static_cast<std::int64_t>(total));
  // Both bounds are milliseconds divided down to whole seconds, so the record may equal either one
  // when everything happens within the same second.
  EXPECT_GE(record.at("time").get<std::int64_t>(), clickedAt);
  EXPECT_LE(record.at("time").get<std::int64_t>(), Engine::Time::UnixMillis() / 1000);
  // The raw text is checked because parsing loses the key order: the json type sorts its keys,
  // while the saved record has to begin with "time".
  EXPECT_EQ(Engine::PlayerPrefs::GetString("downLoadSize").rfind("{\"time\":", 0), 0u);
}

TEST_F(PackageTest, WebModeFetchesFromTheServerAndStartsTheGame) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  // Mode 3 uses the same server and base URLs as host mode, but finds nothing to download and so
  // asks no question.
  BootHost({{"HotDllName", {"First.dll"}}}, 3);
  ASSERT_TRUE(RunUntil([&] { return Logged("FirstEntry awake"); }));

  // Web mode's initialisation line carries no date-time text; nothing is kept to download.
  EXPECT_EQ(LinesWith("资源包初始化"), (std::vector<std::string>{"资源包初始化成功！"}));
  EXPECT_TRUE(Logged("没有资源更新，直接进入游戏加载环节"));
  EXPECT_EQ(Box(), nullptr);
  EXPECT_LT(IndexOf("module First loaded"), IndexOf("FirstEntry awake"));
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(LoadDll::GetAssetData("First.dll").ToStdString(), ReadFile(KORVEL_LAUNCHER_FIRST_MODULE));
}

TEST_F(PackageTest, WebModeWithoutAPublisherKeyLogsTheFailedInitialisationWithoutDate) {
  content->AddEntry(EntryWith("FirstEntry"));
  content->Publish();
  // Set up by hand because BootHost would store a publisher key, and its absence is what this test
  // needs.
  server = std::make_unique<ContentServer>(ContentServer::Options{content->output(), 0, 0, 2});
  server->Start();
  LoadStartScene({{"PlayMode", 3},
                  {"DefaultHostServer", server->MainBaseUrl()},
                  {"FallbackHostServer", server->FallbackBaseUrl()}});
  ASSERT_TRUE(RunUntil([&] { return !Errors().empty(); }));
  // The match at position 0 shows that no date-time text stands before the message in this mode.
  EXPECT_EQ(Errors().front().rfind("资源包初始化失败：", 0), 0u) << Errors().front();
  EXPECT_FALSE(EntryStarted());
}

TEST_F(PackageTest, EditorSimulationReadsTheSourceFolderAndStartsTheGame) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  // Points at the staged files themselves. No Publish call has run, so there is neither a manifest
  // signature nor a publisher key to set.
  Korvel::DeploymentSettings::Set("content.simulation_root", (temp / "content" / "source").string());
  LoadStartScene({{"PlayMode", 0}, {"HotDllName", {"First.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return Logged("FirstEntry awake"); }));

  // Nothing is published, signed or downloaded; the initialisation logs nothing.
  EXPECT_TRUE(LinesWith("资源包初始化").empty());
  EXPECT_TRUE(Logged("没有资源更新，直接进入游戏加载环节"));
  EXPECT_LT(IndexOf("LoadMetadataForAOTAssembly:System.Core.dll"), IndexOf("module First loaded"));
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(PackageTest, ProgressFollowsTheUpdates) {
  content->AddMetadata(kMetadata);
  // 3 * 1024 * 1024 is 3,145,728 bytes, so this one file makes up nearly the whole download.
  content->AddCode("Big.bin", std::string(3 * 1024 * 1024, 'x'));
  content->AddEntry(EntryWith("RectTransform"));
  BootHost();
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  ASSERT_TRUE(SecondButton()->Click());
  // Watch the progress view until the download ends (the code loading then closes the box).
  std::vector<std::string> texts;
  // The condition also collects. It is evaluated as the frames run, adds the progress text when it
  // differs from the last one, and ends the wait on the success status, while the box still exists
  // to be read.
  ASSERT_TRUE(RunUntil([&] {
    // The box can disappear when the code loading starts, so it is tested before Progress()
    // dereferences it.
    if (auto box = Box(); box && Progress()->activeSelf()) {
      if (texts.empty() || texts.back() != ProgressText()) texts.push_back(ProgressText());
      if (Status() == "下载成功") return true;
    }
    return false;
  }));
  EXPECT_FALSE(Dialog()->activeSelf());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("下载文件进度：", 0), 0u);
  // Takes the part after the slash, the total. For a text ending in "a/b" this is b, and the
  // rebuilt string below matches only if a equals b.
  const std::string tail = texts.back().substr(texts.back().find('/') + 1);
  EXPECT_EQ(texts.back(), "下载文件进度：" + tail + "/" + tail) << "done: current equals total";
  EXPECT_FLOAT_EQ(Slider(), 1.0f);
}

TEST_F(PackageTest, NothingMissingInHostModeGoesStraightOn) {
  content->AddMetadata(kMetadata);
  content->AddEntry(EntryWith("RectTransform"));
  content->Publish();
  // The built-in folder already holds the files the server offers, so host mode counts none as
  // missing and goes on without the question.
  Korvel::DeploymentSettings::Set("content.builtin_root", content->output().string());
  BootHost();
  ASSERT_TRUE(RunUntil([&] { return EntryStarted(); }));
  EXPECT_TRUE(Logged("没有资源更新，直接进入游戏加载环节"));
  EXPECT_TRUE(LinesWith("文件总数:").empty());
}

TEST_F(PackageTest, AFailedDownloadShowsTheFailureDialogWhoseButtonRetriesAndQuits) {
  content->AddMetadata(kMetadata);
  content->AddEntry(EntryWith("RectTransform"));
  BootHost();
  // The fault is set at both sites, as otherwise the fallback address could still deliver the
  // file. The path is the published one, with ".bytes" appended to the asset name.
  server->SetFault("Code/System.dll.bytes", ContentFault::Missing, Site::Both);
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  ASSERT_TRUE(SecondButton()->Click());
  // The box is already open with the question, so its existence is not enough; the wait is for the
  // failure text.
  ASSERT_TRUE(RunUntil([&] { return Box() && DialogText() == "资源下载失败"; }));

  EXPECT_EQ(Status(), "下载失败");
  EXPECT_FALSE(Progress()->activeSelf());
  EXPECT_TRUE(Dialog()->activeSelf());
  EXPECT_FALSE(FirstButton()->gameObject()->activeSelf());
  const auto fileErrors = LinesWith("下载出错：文件名：Code/System.dll.bytes, 错误信息：");
  // The file fails at both addresses but is reported once.
  EXPECT_EQ(fileErrors.size(), 1u);
  EXPECT_TRUE(Logged("更新失败！"));
  // The size record belongs to a completed download; a failed one must not leave it behind.
  EXPECT_FALSE(Engine::PlayerPrefs::HasKey("downLoadSize"));
  EXPECT_FALSE(EntryStarted());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].step, LaunchReports::Stop::Step::ContentUpdate);
  EXPECT_NE(stops[0].cause.find("the content download failed: Code/System.dll.bytes: "), std::string::npos)
      << stops[0].cause;

  // Its one visible button still carries the question's download listener ahead of the quit.
  ASSERT_TRUE(SecondButton()->Click());
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
  EXPECT_EQ(Box(), nullptr) << "the message box is destroyed at once";
}

TEST_F(PackageTest, TheQuestionsQuitButtonQuitsAndClosesTheBox) {
  content->AddMetadata(kMetadata);
  BootHost();
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  ASSERT_TRUE(FirstButton()->Click());
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
  // Checked without running a frame: the click itself closes the box.
  EXPECT_EQ(Box(), nullptr);
}

TEST_F(PackageTest, AFailedManifestUpdateShowsTheFailureDialog) {
  content->AddMetadata(kMetadata);
  BootHost();
  // Set after BootHost has created the server and before any frames run, so the manifest is served
  // with the bad signature.
  server->SetBadSignature(true);
  // The first box to appear is already the failure dialog, as the update question needs an
  // accepted manifest.
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  EXPECT_EQ(DialogText(), "资源下载失败");
  EXPECT_FALSE(FirstButton()->gameObject()->activeSelf());
  EXPECT_FALSE(Errors().empty());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].cause.find("the content manifest is refused"), std::string::npos) << stops[0].cause;
  EXPECT_NE(stops[0].cause.find("content.publisher_key"), std::string::npos) << stops[0].cause;
  ASSERT_TRUE(SecondButton()->Click());
  EXPECT_TRUE(Engine::Application::IsQuitRequested());
}

TEST_F(PackageTest, HostModeWithoutAPublisherKeyLogsTheFailedInitialisationAndLoadsNothing) {
  content->AddMetadata(kMetadata);
  content->AddEntry(EntryWith("RectTransform"));
  BootHost();
  // Takes back the key that BootHost stored. The launcher reads the setting when it prepares the
  // package, so the change still counts.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::ContentPublisherKey, nullptr);
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  const auto failures = LinesWith("资源包初始化失败：");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(' '), 0u) << "host mode begins the line with the date-time text";
  EXPECT_EQ(DialogText(), "资源下载失败");
  EXPECT_FALSE(EntryStarted());
  EXPECT_EQ(server->Stats().requests, 0u) << "an unverifiable package is not even asked for";
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].cause.find("no publisher key"), std::string::npos) << stops[0].cause;
  EXPECT_NE(stops[0].cause.find("content.publisher_key"), std::string::npos) << stops[0].cause;
}

TEST_F(PackageTest, APlayModeOutsideTheKnownOnesEndsThePreparationWithAnError) {
  // The known modes are 0 to 3. No package is staged because the error comes before any content is
  // read.
  LoadStartScene({{"PlayMode", 4}});
  ASSERT_TRUE(RunUntil([&] { return !Messages(Engine::LogType::Exception).empty(); }));
  Frames(3);
  // The package object exists although the mode is refused, so it is created before the mode is
  // examined.
  EXPECT_TRUE(PreparationStarted());
  EXPECT_EQ(Box(), nullptr);
  EXPECT_FALSE(Logged("开始下载资源"));
}

TEST_F(PackageTest, PressingDownloadTwiceBeforeTheProgressViewStartsTwoDownloads) {
  content->AddMetadata(kMetadata);
  content->AddEntry(EntryWith("RectTransform"));
  BootHost();
  ASSERT_TRUE(RunUntil([&] { return Box() != nullptr; }));
  ASSERT_TRUE(SecondButton()->Click());
  // No frame has run since the first click, so the question is still shown and its button accepts
  // a second one. Each click starts a download of its own.
  ASSERT_TRUE(SecondButton()->Click());
  ASSERT_TRUE(RunUntil([&] { return LinesWith(" 更新完成!").size() == 2; }));
  EXPECT_EQ(LinesWith("下载成功 ").size(), 2u);
  // Each finished download goes on to the code loading by itself, so the first metadata file is
  // registered twice with the same bytes.
  ASSERT_TRUE(RunUntil([&] { return LinesWith("LoadMetadataForAOTAssembly:mscorlib.dll").size() == 2; }));
}

TEST_F(PackageTest, ASecondAcceptedCheckStartsAPreparationThatFindsThePackageTaken) {
  content->AddMetadata(kMetadata);
  content->AddModule("First.dll", KORVEL_LAUNCHER_FIRST_MODULE);
  content->AddEntry(EntryWith("FirstEntry"));
  BootOffline({{"HotDllName", {"First.dll"}}});
  ASSERT_TRUE(RunUntil([&] { return PreparationStarted(); }));
  // Raising the event again makes the launcher repeat its version check, which then leads to a
  // second preparation.
  QuickSdkEventHandle::OnInitSuccess.Raise();  // as after an accepted privacy prompt
  // Waits for both strands: the game started by the first preparation, and the second version
  // request at the server.
  ASSERT_TRUE(RunUntil([&] { return Logged("FirstEntry awake") && versionServer->Received().size() == 2; }));
  ASSERT_TRUE(RunUntil([&] { return Logged("package exists already: DefaultPackage"); }));
  Frames(10);
  // The second preparation ends at the package name already in use, so neither the module nor the
  // entry is loaded again.
  EXPECT_EQ(LinesWith("FirstEntry awake").size(), 1u) << "the game starts once";
  EXPECT_EQ(LinesWith("module First loaded").size(), 1u);
}

TEST_F(PackageTest, HostBaseUrlEndingInASlashKeepsTheDoubleSlash) {
  // The address is joined as base, slash and file name, without trimming: ".../Pelvoran/" and
  // "a.bin" give ".../Pelvoran//a.bin", while the fallback base without a final slash gets a
  // single one. No scene or server is needed for this.
  LoadDll::RemoteServices services("https://cdn.example/content/Pelvoran/", "https://cdn.example/fallback");
  EXPECT_EQ(services.GetRemoteMainURL("a.bin"), "https://cdn.example/content/Pelvoran//a.bin");
  EXPECT_EQ(services.GetRemoteFallbackURL("Code/b.bin"), "https://cdn.example/fallback/Code/b.bin");
}

}  // namespace
}  // namespace launcher_test
