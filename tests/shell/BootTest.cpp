// The whole boot of korvel-shell against korvel-devserver: version check outcomes, channel
// initialisation retries, content download and its failures, code loading and the game entry.

#include <gtest/gtest.h>

#include "BootFixture.h"
#include "HttpClient.h"

namespace ShellTest {
namespace {

constexpr const char* kTooOld = "当前版本过低";
constexpr const char* kRequestFailed = "版本检查失败";
constexpr const char* kNoConnection = "无法连接服务器";
constexpr const char* kHintButtons = "[1] 更新  [2] 退出";
constexpr const char* kQuestion = "有新版本需要更新!";
constexpr const char* kDownloadFailed = "资源下载失败";
constexpr const char* kNothingToDownload = "没有资源更新，直接进入游戏加载环节";

// ---- the version check -------------------------------------------------------------------------

TEST_F(BootTest, ABuildTooOldShowsHintPageOneAndLogsNothing) {
  BootSetup setup;
  setup.versionCode = 3;
  setup.requiredVersion = 4;
  StartShell(setup);
  ASSERT_TRUE(Expect(kTooOld));
  EXPECT_TRUE(Expect(kHintButtons));
  shell_->Write("1");  // update: does nothing
  EXPECT_FALSE(shell_->WaitFor(kQuestion, 300ms));
  PressAndExpectExit("2");  // quit
  EXPECT_EQ(Count(" Error: "), 0u) << shell_->Output();
  EXPECT_EQ(Count("获取code完成"), 1u);
}

TEST_F(BootTest, Code500ShowsTheHintBoxUnchangedAndLogsNothing) {
  BootSetup setup;
  setup.devserverOptions = {"--version-fault", "500"};
  StartShell(setup);
  ASSERT_TRUE(Expect(kHintButtons));
  const std::string output = shell_->Output();
  for (const char* hint : {kTooOld, kRequestFailed, kNoConnection})
    EXPECT_EQ(output.find(hint), std::string::npos) << hint;
  PressAndExpectExit("2");
  EXPECT_EQ(Count(" Error: "), 0u) << shell_->Output();
  EXPECT_EQ(Count("获取code完成"), 0u);
}

TEST_F(BootTest, FailedRepliesShowHintPageTwoWithAnErrorLine) {
  for (const char* fault : {"503", "fraction", "absent"}) {
    SCOPED_TRACE(fault);
    BootSetup setup;
    setup.devserverOptions = {"--version-fault", fault};
    StartShell(setup);
    ASSERT_TRUE(Expect(kRequestFailed));
    EXPECT_TRUE(Expect(" Error: "));
    if (std::string(fault) == "503") {
      EXPECT_NE(shell_->Output().find("503"), std::string::npos) << shell_->Output();
    }
    PressAndExpectExit("2");
    shell_.reset();
    devserver_.reset();
  }
}

TEST_F(BootTest, AServerThatIsDownShowsHintPageThree) {
  BootSetup setup;
  setup.devserverRunning = false;
  StartShell(setup);
  ASSERT_TRUE(Expect(kNoConnection));
  EXPECT_TRUE(Expect(" Error: "));
  PressAndExpectExit("2");
}

TEST_F(BootTest, TheRequiredVersionMayComeAsAJsonString) {
  BootSetup setup;
  setup.versionCode = 5;
  setup.requiredVersion = 5;
  setup.devserverOptions = {"--version-fault", "string"};
  StartShell(setup);
  ASSERT_TRUE(Expect(kQuestion));
  PressAndExpectExit("1");  // the question's quit button
}

TEST_F(BootTest, InitFailingThreeTimesIsAskedAgainEachTimeThenTheCheckRuns) {
  BootSetup setup;
  nlohmann::json failure = {{"success", false}, {"errMsg", "channel offline"}};
  setup.channel = {{"init", {failure, failure, failure, {{"success", true}}}}};
  StartShell(setup);
  ASSERT_TRUE(Expect(kQuestion));
  EXPECT_EQ(Count(" dll OnInitFailed Error: channel offline"), 3u) << shell_->Output();
  EXPECT_EQ(Count(" dll OnInitSuccess"), 1u);
  EXPECT_EQ(Count(" start check vesion"), 1u);
  PressAndExpectExit("1");
}

// ---- the content package -----------------------------------------------------------------------

TEST_F(BootTest, AFailedManifestUpdateShowsTheFailureDialogWhoseButtonQuits) {
  BootSetup setup;
  setup.devserverOptions = {"--content-fault", "DefaultPackage_v1.manifest=503"};
  StartShell(setup);
  ASSERT_TRUE(Expect(kDownloadFailed));
  EXPECT_FALSE(shell_->WaitFor(kQuestion, 200ms));
  EXPECT_FALSE(shell_->WaitFor("[2]", 200ms)) << "the failure dialog shows one button";
  PressAndExpectExit("1");
}

TEST_F(BootTest, AManifestSignedByAnotherPublisherIsRefused) {
  BootSetup setup;
  setup.foreignSigner = true;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kDownloadFailed));
  PressAndExpectExit("1");
  EXPECT_EQ(Count("GameEntry:"), 0u);
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

TEST_F(BootTest, AManifestWithABrokenSignatureIsRefused) {
  BootSetup setup;
  setup.beforeShell = [](const nlohmann::json& ports) {
    for (const char* site : {"content_main", "content_fallback"}) {
      EXPECT_EQ(HttpCall(ports[site].get<std::uint16_t>(), "POST", "/_devserver/bad-signature?on=1").status, 200);
    }
  };
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kDownloadFailed));
  PressAndExpectExit("1");
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

TEST_F(BootTest, ADownloadFailureShowsTheErrorThenTheFailureDialog) {
  BootSetup setup;
  setup.devserverOptions = {"--content-fault", "Code/System.dll.bytes=missing"};
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kQuestion));
  ASSERT_TRUE(Expect("下载出错：文件名：Code/System.dll.bytes"));
  ASSERT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("更新失败！"));
  PressAndExpectExit("1");
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

TEST_F(BootTest, ACorruptedModuleIsNeverLoaded) {
  BootSetup setup;
  setup.devserverOptions = {"--content-fault", "Code/Korvel.Game.dll.bytes=corrupt"};
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kDownloadFailed));
  PressAndExpectExit("1");
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
  EXPECT_EQ(Count("GameEntry:"), 0u);
}

// ---- code loading and the game ---------------------------------------------------------------

TEST_F(BootTest, AnAcceptedBuildDownloadsLoadsTheCodeAndPlaysTheGame) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kQuestion));
  EXPECT_TRUE(Expect("--需要更新数量:5"));
  EXPECT_TRUE(Expect("[####################] 100%"));
  EXPECT_TRUE(Expect("下载成功"));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value()) << shell_->Output();
  EXPECT_EQ(*status, 0) << shell_->Output();
  const std::string output = shell_->Output();
  // Metadata in list order, then the module, then the game entry.
  const auto mscorlib = output.find("LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:OK");
  const auto system = output.find("LoadMetadataForAOTAssembly:System.dll. mode:SuperSet ret:OK");
  const auto core = output.find("LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK");
  const auto started = output.find("GameEntry: started");
  ASSERT_NE(mscorlib, std::string::npos) << output;
  ASSERT_NE(system, std::string::npos) << output;
  ASSERT_NE(core, std::string::npos) << output;
  ASSERT_NE(started, std::string::npos) << output;
  EXPECT_LT(mscorlib, system);
  EXPECT_LT(system, core);
  EXPECT_LT(core, started);
  // The game's session: both request styles, the broadcast, and the server's kick as socketColsed.
  const auto callback = output.find("GameEntry: echo: hello (callback)");
  const auto awaited = output.find("GameEntry: echo: hello (await)");
  const auto broadcast = output.find("GameEntry: broadcast: news for everyone");
  const auto kicked = output.find("GameEntry: the server ended the connection (socketColsed 1004)");
  EXPECT_NE(output.find("连接成功!"), std::string::npos) << output;
  ASSERT_NE(callback, std::string::npos) << output;
  ASSERT_NE(awaited, std::string::npos) << output;
  ASSERT_NE(broadcast, std::string::npos) << output;
  ASSERT_NE(kicked, std::string::npos) << output;
  EXPECT_LT(callback, broadcast);
  EXPECT_LT(awaited, broadcast);
  EXPECT_LT(broadcast, kicked);
  EXPECT_NE(output.find("session over: all steps done"), std::string::npos);
  EXPECT_EQ(output.find("demo-player-token"), std::string::npos) << "the login token reached the output";
}

TEST_F(BootTest, ASecondRunFindsNothingToDownload) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ASSERT_TRUE(shell_->Wait(30s).has_value());
  shell_.reset();
  devserver_.reset();
  StartShell(setup);  // no --yes: a question would wait for ever
  ASSERT_TRUE(Expect(kNothingToDownload));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  EXPECT_EQ(Count(kQuestion), 0u);
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << shell_->Output();
}

TEST_F(BootTest, AMissingCodeAssetStopsBeforeAnythingIsLoaded) {
  BootSetup setup;
  fs::path source = CopyOfSampleSource();
  fs::remove(source / "Code" / "System.dll.bytes");
  setup.packageSource = source;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("Code/System.dll"));
  EXPECT_TRUE(Expect("NullReference"));
  EXPECT_FALSE(shell_->WaitFor("LoadMetadataForAOTAssembly", 300ms));
  EXPECT_EQ(Count("GameEntry: started"), 0u);
  shell_->Terminate();
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << shell_->Output();
}

TEST_F(BootTest, AnEmptyHotDllNameRegistersTheMetadataAndLoadsNoModule) {
  BootSetup setup;
  setup.launcherFields = {{"HotDllName", nlohmann::json::array()}};
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK"));
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly:"), 3u);
  // Without the module the entry template's component type is unknown: nothing of the game runs.
  EXPECT_FALSE(shell_->WaitFor("GameEntry: started", 500ms));
  shell_->Terminate();
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << shell_->Output();
}

TEST_F(BootTest, AGameModuleLaysTheBrowserInputOverlayOverAToolkitInput) {
  BootSetup setup;
  fs::path source = CopyOfSampleSource();
  fs::copy_file(KORVEL_INPUT_OVERLAY_MODULE, source / "Code" / "Korvel.Game.dll.bytes",
                fs::copy_options::overwrite_existing);
  setup.packageSource = source;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("InputOverlay: made; next to the form: yes; form hidden: yes; stage camera: yes"));
  EXPECT_TRUE(Expect("InputOverlay: heard 'typed'"));
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value()) << shell_->Output();
  EXPECT_EQ(*status, 0) << shell_->Output();
  EXPECT_EQ(Count("InputOverlay: not made"), 0u) << shell_->Output();
  EXPECT_EQ(Count("unknown component type"), 0u) << shell_->Output();
}

TEST_F(BootTest, AStartScenePanelWithoutItsFieldsIsLoggedAndTheBootGoesOn) {
  nlohmann::json scene = nlohmann::json::parse(ReadText(fs::path(KORVEL_RESOURCES_DIR) / "Start.scene.json"));
  scene["objects"].push_back({{"name", "LoadPanel"}, {"components", {{{"type", "LoadPanelUI"}}}}});
  const fs::path sceneFile = folder_ / "Start.scene.json";
  WriteText(sceneFile, scene.dump());
  BootSetup setup;
  StartShell(setup, {"--yes", "--scene", sceneFile.string()});
  ASSERT_TRUE(Expect("NullReferenceError"));
  EXPECT_TRUE(Expect("'updateGameObj'"));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value()) << shell_->Output();
  EXPECT_EQ(*status, 0) << shell_->Output();
}

}  // namespace
}  // namespace ShellTest
