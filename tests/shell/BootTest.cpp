// The whole boot of korvel-shell against korvel-devserver: version check outcomes, channel
// initialisation retries, content download and its failures, code loading and the game entry.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <regex>

#include "BootFixture.h"
#include "HttpClient.h"

namespace ShellTest {
namespace {

// The three hint texts of a failed version check, in order: the build is too old, the check itself
// failed, the server cannot be reached. The tests tell the outcomes apart by which one appears in
// the shell's output, so each has to match the displayed text byte for byte.
constexpr const char* kTooOld = "当前版本过低";
constexpr const char* kRequestFailed = "版本检查失败";
constexpr const char* kNoConnection = "无法连接服务器";
constexpr const char* kHintButtons = "[1] 更新  [2] 退出";
// The question asked once the version check has passed and there is content to fetch. Tests take
// its appearance as proof of an accepted build. Its button 1 quits with status 0, unlike the hint
// box, where quitting gives kStopped.
constexpr const char* kQuestion = "有新版本需要更新!";
constexpr const char* kDownloadFailed = "资源下载失败";
constexpr const char* kNothingToDownload = "没有资源更新，直接进入游戏加载环节";
constexpr const char* kLoadingText = "正在加载…";
constexpr const char* kGameLoadFailed = "游戏加载失败";
// The loading view's tip at each step of the start-up.
constexpr const char* kTipVersionCheck = "正在检查游戏版本，请稍候";
constexpr const char* kTipContentUpdate = "正在检查资源更新，请稍候";
constexpr const char* kTipDownload = "正在下载资源，请稍候";
constexpr const char* kTipGameStart = "正在加载游戏，请稍候";
// The exit status of a boot that stopped on a refusal or a failure. It is distinct from the others
// expected here: 1 for unusable settings, 2 for a command line mistake, 130 and 143 for signals.
constexpr int kStopped = 4;

// ---- the version check -------------------------------------------------------------------------

TEST_F(BootTest, ABuildTooOldShowsHintPageOneAndLogsNothing) {
  BootSetup setup;
  setup.versionCode = 3;
  setup.requiredVersion = 4;
  // On a terminal the hint box stays open for a key. Without one the run would end by itself and
  // the key presses below would have nobody to read them.
  setup.onTerminal = true;
  StartShell(setup);
  ASSERT_TRUE(Expect(kTooOld));
  EXPECT_TRUE(Expect(kHintButtons));
  EXPECT_TRUE(Expect("korvel-shell: this build's version code 3 is below the 4 the game server at http://127.0.0.1:"));
  shell_->Write("1");  // update: does nothing
  // Proving that nothing follows costs the full 300 ms, since WaitFor returns early only when the
  // text does come.
  EXPECT_FALSE(shell_->WaitFor(kQuestion, 300ms));
  PressAndExpectExit("2", kStopped);  // quit, after a refusal
  // Counted after the exit, when no further output can arrive, so a late error line would be
  // caught too.
  EXPECT_EQ(Count(" Error: "), 0u) << shell_->Output();
  EXPECT_EQ(Count("获取code完成"), 1u);
}

// Code 500 travels inside a readable reply, unlike the HTTP status 503 used further down. The box
// then opens with its buttons but with none of the three hint texts.
TEST_F(BootTest, Code500ShowsTheHintBoxUnchangedAndLogsNothing) {
  BootSetup setup;
  setup.devserverOptions = {"--version-fault", "500"};
  setup.onTerminal = true;
  StartShell(setup);
  ASSERT_TRUE(Expect(kHintButtons));
  EXPECT_TRUE(Expect("answered code 500 instead of 200"));
  const std::string output = shell_->Output();
  for (const char* hint : {kTooOld, kRequestFailed, kNoConnection})
    EXPECT_EQ(output.find(hint), std::string::npos) << hint;
  PressAndExpectExit("2", kStopped);
  EXPECT_EQ(Count(" Error: "), 0u) << shell_->Output();
  EXPECT_EQ(Count("获取code完成"), 0u);
}

// Without a terminal nobody can answer the hint box: the run ends with the cause.
TEST_F(BootTest, WithoutATerminalARefusedOrFailedCheckEndsTheRunWithItsCause) {
  struct Case {
    std::vector<std::string> devserverOptions;
    int versionCode;
    const char* hint;
    const char* cause;
  };
  // A null hint means that no hint text is looked for. The last case needs no fault: the options
  // are appended to the devserver's command line, so its 9 follows the fixture's own required
  // version of 1, and version code 1 falls below it.
  const Case cases[] = {
      {{"--version-fault", "500"}, 1, nullptr, "korvel-shell: the version check at http://127.0.0.1:"},
      {{"--version-fault", "503"}, 1, kRequestFailed, "failed with HTTP status 503"},
      {{"--version-fault", "fraction"}, 1, kRequestFailed, "cannot be used: the required version"},
      {{"--version-fault", "absent"}, 1, kRequestFailed, "cannot be used"},
      {{"--required-version", "9"}, 1, kTooOld, "install a newer build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    BootSetup setup;
    setup.devserverOptions = c.devserverOptions;
    setup.versionCode = c.versionCode;
    StartShell(setup);
    // Waiting for the end first makes the searches and counts below run over the complete output,
    // so a cause printed twice cannot slip past the count of one.
    ExpectExit(kStopped);
    if (c.hint != nullptr) {
      EXPECT_TRUE(Expect(c.hint));
    }
    EXPECT_TRUE(Expect(c.cause));
    EXPECT_EQ(Count("korvel-shell: "), 1u) << shell_->Output();
    EXPECT_EQ(shell_->Output().find(aesKey_), std::string::npos) << "the key stays out of the output";
    // The shell goes before the server it talked to. StartShell assigns the devserver before the
    // shell, so without these resets the finished shell of one case would still be held while its
    // server is being replaced.
    shell_.reset();
    devserver_.reset();
  }
}

// Whoever answers the plain-HTTP version check can send anything: a reply nested deep (8,000
// levels, within the 16 KiB the check takes), at the top or as `data`, is a failed check like any
// other unreadable reply, never a crash.
TEST_F(BootTest, AVersionReplyNestedTooDeepIsAFailedCheck) {
  // The brackets alone are 16,000 bytes. The object wrapped around them in the second reply adds
  // 33, which makes 16,033, still below 16 KiB (16,384). Both replies are therefore refused for
  // their depth and not for their length.
  const std::string deep = std::string(8000, '[') + std::string(8000, ']');
  for (const std::string& reply : {deep, R"({"code":200,"message":"","data":)" + deep + "}"}) {
    BootSetup setup;
    // Only the HTTP port is redirected to the test's own server; the devserver still runs and
    // serves the content ports. That is why three objects are reset at the end of each round.
    setup.versionReply = reply;
    StartShell(setup);
    ExpectExit(kStopped);
    EXPECT_TRUE(Expect(kRequestFailed));
    EXPECT_TRUE(Expect("cannot be used"));
    EXPECT_TRUE(Expect("nested more than 128 levels deep"));
    EXPECT_LT(shell_->Output().size(), 20000u) << "the reply stays out of the output";
    shell_.reset();
    devserver_.reset();
    versionServer_.reset();
  }
}

// `message` is never read, so no value of it can fail the check.
TEST_F(BootTest, AVersionReplyWhoseMessageIsANumberIsAccepted) {
  BootSetup setup;
  // The required version, 1, equals the default version code of BootSetup. The check therefore
  // passes, and the boot goes on to the question.
  setup.versionReply = R"({"code":200,"message":0,"data":1})";
  StartShell(setup);
  ASSERT_TRUE(Expect(kQuestion));
  PressAndExpectExit("1");
}

TEST_F(BootTest, AServerThatIsDownShowsHintPageThree) {
  BootSetup setup;
  // The fixture then hands out port 1 for each service, which is where the ":1/" in the expected
  // cause comes from.
  setup.devserverRunning = false;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kNoConnection));
  EXPECT_TRUE(Expect(" Error: "));
  EXPECT_TRUE(Expect("korvel-shell: cannot reach the game server for the version check at http://127.0.0.1:1/"));
  ExpectExit(kStopped);
}

TEST_F(BootTest, AVersionServerThatNeverAnswersEndsTheBootWithItsCause) {
  BootSetup setup;
  setup.devserverOptions = {"--version-fault", "silent"};
  // The short limit keeps the run far inside the 30 seconds ExpectExit allows. The same number is
  // expected back in the error text, so the two have to be changed together.
  setup.settings = {{"web_request.silence_timeout_ms", 300}};
  StartShell(setup);
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect(kNoConnection));
  EXPECT_TRUE(Expect(" Error: the server sent nothing for 300 ms"));
  EXPECT_TRUE(Expect("korvel-shell: the game server did not answer the version check at http://127.0.0.1:"));
  EXPECT_EQ(Count("korvel-shell: "), 1u) << shell_->Output();
  EXPECT_EQ(Count("the server sent nothing for 300 ms"), 2u) << "the log line and the cause";
}

// Build and requirement are both 5. Reaching the question shows that the string form is understood
// and that an equal version counts as new enough.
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
  // One answer for each attempt, used in order: three failures, then a success. The JSON library
  // turns the inner braces into an array because their elements are not pairs of a name and a
  // value, while the pair with "init" becomes an object.
  setup.channel = {{"init", {failure, failure, failure, {{"success", true}}}}};
  StartShell(setup);
  ASSERT_TRUE(Expect(kQuestion));
  EXPECT_EQ(Count(" dll OnInitFailed Error: channel offline"), 3u) << shell_->Output();
  EXPECT_EQ(Count(" dll OnInitSuccess"), 1u);
  // The misspelling is the shell's own output and has to stay. A count of one shows that the
  // failed attempts did not start a version check of their own.
  EXPECT_EQ(Count(" start check vesion"), 1u);
  PressAndExpectExit("1");
}

// ---- the content package -----------------------------------------------------------------------

TEST_F(BootTest, AFailedManifestUpdateShowsTheFailureDialogWhoseButtonQuits) {
  BootSetup setup;
  // The fault names the manifest of v1, the version a test's first StartShell publishes. A second
  // start in the same test would publish v2, and this fault would no longer match.
  setup.devserverOptions = {"--content-fault", "DefaultPackage_v1.manifest=503"};
  setup.onTerminal = true;
  StartShell(setup);
  ASSERT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("korvel-shell: the content manifest cannot be updated from http://127.0.0.1:"));
  // The manifest is needed before anything can be counted for download, so the question must not
  // appear once its update has failed.
  EXPECT_FALSE(shell_->WaitFor(kQuestion, 200ms));
  EXPECT_FALSE(shell_->WaitFor("[2]", 200ms)) << "the failure dialog shows one button";
  PressAndExpectExit("1", kStopped);
}

TEST_F(BootTest, AManifestSignedByAnotherPublisherIsRefused) {
  BootSetup setup;
  // Publish makes a second key pair in the test's folder and signs with it, while the shell's
  // settings keep the suite's public key. The package is well formed; just its signer is the wrong
  // one.
  setup.foreignSigner = true;
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("korvel-shell: the content manifest is refused: "));
  EXPECT_TRUE(Expect("content.publisher_key"));
  // Neither the metadata nor the game entry may have been touched. These counts are meaningful
  // because the shell has already ended.
  EXPECT_EQ(Count("GameEntry:"), 0u);
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

TEST_F(BootTest, AManifestWithABrokenSignatureIsRefused) {
  BootSetup setup;
  // Runs between the start of the devserver and that of the shell, so the first manifest the shell
  // fetches is already affected. Both sites are switched, because a good signature left on the
  // fallback could let the boot carry on from there.
  setup.beforeShell = [](const nlohmann::json& ports) {
    for (const char* site : {"content_main", "content_fallback"}) {
      EXPECT_EQ(HttpCall(ports[site].get<std::uint16_t>(), "POST", "/_devserver/bad-signature?on=1").status, 200);
    }
  };
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("korvel-shell: the content manifest is refused: "));
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

// The manifest is good and one listed file cannot be fetched. The failure therefore comes after
// the question, which --yes answers, and is reported with the file's name both on the screen and
// in the cause.
TEST_F(BootTest, ADownloadFailureShowsTheErrorThenTheFailureDialog) {
  BootSetup setup;
  setup.devserverOptions = {"--content-fault", "Code/System.dll.bytes=missing"};
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kQuestion));
  ASSERT_TRUE(Expect("下载出错：文件名：Code/System.dll.bytes"));
  ASSERT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("更新失败！"));
  EXPECT_TRUE(Expect("korvel-shell: the content download failed: Code/System.dll.bytes: "));
  ExpectExit(kStopped);
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
}

// One bad file holds back all the code: the metadata files are not registered either, although the
// fault concerns only the game module.
TEST_F(BootTest, ACorruptedModuleIsNeverLoaded) {
  BootSetup setup;
  setup.devserverOptions = {"--content-fault", "Code/Korvel.Game.dll.bytes=corrupt"};
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kDownloadFailed));
  EXPECT_TRUE(Expect("korvel-shell: the content download failed: Code/Korvel.Game.dll.bytes: "));
  ExpectExit(kStopped);
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
  EXPECT_EQ(Count("GameEntry:"), 0u);
}

// ---- code loading and the game ---------------------------------------------------------------

TEST_F(BootTest, AnAcceptedBuildDownloadsLoadsTheCodeAndPlaysTheGame) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect(kQuestion));
  // All five files count as new because SetUp gives each test an empty device folder. Adding a
  // file to the sample package changes this number.
  EXPECT_TRUE(Expect("--需要更新数量:5"));
  EXPECT_TRUE(Expect("[####################] 100%"));
  EXPECT_TRUE(Expect("下载成功"));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  // Waited for here and not through ExpectExit, because a failed ASSERT inside a helper returns
  // from that helper only. Here it ends the test before the output of an unfinished run is
  // examined.
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value()) << shell_->Output();
  EXPECT_EQ(*status, 0) << shell_->Output();
  const std::string output = shell_->Output();
  // Metadata in list order, then the module, then the game entry.
  const auto mscorlib = output.find("LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:OK");
  const auto system = output.find("LoadMetadataForAOTAssembly:System.dll. mode:SuperSet ret:OK");
  const auto core = output.find("LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK");
  const auto started = output.find("GameEntry: started");
  // Presence has to be asserted before the order. A text that is not found gives npos, the largest
  // value, so a missing later step would satisfy the "less than" comparisons below.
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
  // The two echoes have to come before the broadcast, but no order is required between them.
  EXPECT_LT(callback, broadcast);
  EXPECT_LT(awaited, broadcast);
  EXPECT_LT(broadcast, kicked);
  EXPECT_NE(output.find("session over: all steps done"), std::string::npos);
  EXPECT_EQ(output.find("demo-player-token"), std::string::npos) << "the login token reached the output";

  // Without a terminal the download is a few progress lines with their units, each on its own.
  const std::size_t progressLines = Count("[#");
  EXPECT_GE(progressLines, 1u);
  // Steps of 5% from 0 to 100 give 0, 5, 10 and so on up to 100, which is 21 values.
  EXPECT_LE(progressLines, 21u) << "one line per 5% at most";
  EXPECT_EQ(output.find('\r'), std::string::npos);
  // The package's size depends on the build (a sanitizer build's code is larger): check the form.
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(\] +[0-9]+%  [0-9.]+/[0-9.]+ (KiB|MiB)  )"))) << output;
  // The message box and the game lie over the loading view: its text is not listed under them.
  for (const char* over : {kQuestion, "== Korvel sample game =="}) {
    const auto block = output.find(over);
    ASSERT_NE(block, std::string::npos) << over;
    // If this was the last screen, next is npos. The length next - block is then still huge, and
    // substr cuts it to the end of the output.
    const auto next = output.find("==== screen ====", block);
    EXPECT_EQ(output.substr(block, next - block).find(kLoadingText), std::string::npos) << over << "\n" << output;
  }
}

// The loading view's tip, screen by screen: each tip in the order the screens showed them.
std::vector<std::string> LoadingTips(const std::string& output) {
  const std::string header = "==== screen ====\n";
  std::vector<std::string> shown;
  // Cuts the output into blocks, each running from one screen header to the next. The last block
  // takes the rest, and its npos then ends the loop through the assignment at the bottom.
  for (auto at = output.find(header); at != std::string::npos;) {
    const auto next = output.find(header, at + header.size());
    const std::string block = output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // Screens on which something covers the loading view do not list its text, so they add nothing
    // to the result.
    if (block.find(kLoadingText) != std::string::npos) {
      std::string tip = "(none)";
      for (const char* text : {kTipVersionCheck, kTipContentUpdate, kTipDownload, kTipGameStart}) {
        if (block.find(text) != std::string::npos) tip = text;
      }
      // Only neighbouring repeats are merged: tips A, A, B, A give A, B, A. A tip that wrongly
      // comes back later therefore stays visible to the caller.
      if (shown.empty() || shown.back() != tip) shown.push_back(tip);
    }
    at = next;
  }
  return shown;
}

// Whenever nothing lies over it, the loading view says which step the start-up is at. Without game
// code (no hot-update module) nothing covers it once the code is loaded: after the download it says
// that the game is loading, not that the version is being checked.
TEST_F(BootTest, TheLoadingTipFollowsTheStartUpSteps) {
  // The download tip is left out on purpose of the comparison: LoadingTips would report it, so the
  // test fails if an uncovered loading view shows it in either run.
  const std::vector<std::string> steps = {kTipVersionCheck, kTipContentUpdate, kTipGameStart};
  BootSetup setup;
  setup.launcherFields = {{"HotDllName", nlohmann::json::array()}};
  setup.packageSource = SampleSourceWithBuiltInEntry();
  // Both runs share one device folder. The second StartShell publishes the same files again as v2,
  // so the files kept from the first run already match and nothing is left to download.
  for (const char* run : {"downloading", "with nothing to download"}) {
    SCOPED_TRACE(run);
    StartShell(setup, {"--yes"});
    ASSERT_TRUE(Expect("LoadMetadataForAOTAssembly:System.Core.dll"));
    EXPECT_TRUE(Expect(kTipGameStart, 10s));
    // With no game module the shell would wait on until its time limit. SIGTERM is signal 15,
    // which gives the status 128 + 15 = 143.
    shell_->Terminate();
    ExpectExit(143);
    const std::vector<std::string> tips = LoadingTips(shell_->Output());
    std::string shown;
    for (const auto& tip : tips) shown += "\n  " + tip;
    EXPECT_EQ(tips, steps) << "the loading view showed:" << shown << "\n" << shell_->Output();
    shell_.reset();
    devserver_.reset();
  }
}

TEST_F(BootTest, OnATerminalTheDownloadBarIsRedrawnInPlace) {
  BootSetup setup;
  setup.onTerminal = true;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ExpectExit(0);
  const std::string output = shell_->Output();
  // Each redraw goes back to the start of the line and clears what is left of the one before.
  std::size_t redraws = 0;
  for (auto at = output.find("\r["); at != std::string::npos; at = output.find("\r[", at + 1)) {
    ++redraws;
    // The escape sequence erases from the cursor to the end of the line and closes each redraw.
    // What lies between the carriage return and this sequence is the bar as drawn, so a line break
    // in there would mean that it was not redrawn in place.
    const auto end = output.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos) << output;
    const std::string line = output.substr(at + 1, end - at - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // Two spaces after the percent sign mark a redraw that carries byte figures. Redraws without
    // them are counted but not checked for a unit or a remaining time.
    if (line.find("%  ") != std::string::npos) {  // with byte figures: their unit and the time left
      EXPECT_TRUE(std::regex_search(line, std::regex(" (KiB|MiB)  "))) << line;
      EXPECT_NE(line.find(" left"), std::string::npos) << line;
    }
  }
  EXPECT_GE(redraws, 2u) << output;
  // The \1 requires the same figure on both sides of the slash, as in 1.5/1.5 MiB, so a full bar
  // must also show all bytes received.
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(\r\[#{20}\] 100%  ([0-9.]+)/\1 (KiB|MiB))"))) << output;
  // A log line written meanwhile takes the bar away first instead of running on from it.
  EXPECT_EQ(output.find("%\x1b[K[Log]"), std::string::npos) << output;
}

TEST_F(BootTest, SigintEndsTheShellWithStatus130) {
  BootSetup setup;
  StartShell(setup);  // no --yes: the question waits
  ASSERT_TRUE(Expect(kQuestion));
  // SIGINT is signal 2, hence the status 128 + 2 = 130.
  shell_->Interrupt();
  ExpectExit(130);
}

// ---- settings and the command line --------------------------------------------------------------

TEST_F(BootTest, MissingDeploymentSettingsEndTheStartUpNamingEachOne) {
  BootSetup setup;
  // Two settings are removed to show that the start-up does not stop at the first missing one:
  // both are named in a single run, which the count of two confirms.
  setup.withoutSettings = {"aes.iv", "content.publisher_key"};
  StartShell(setup, {"--yes"});
  ExpectExit(1);
  EXPECT_TRUE(Expect("korvel-shell: the deployment setting \"aes.iv\""));
  EXPECT_TRUE(Expect("KORVEL_AES_IV"));
  EXPECT_TRUE(Expect("korvel-shell: the deployment setting \"content.publisher_key\""));
  EXPECT_TRUE(Expect("--settings FILE"));
  EXPECT_EQ(Count("korvel-shell: the deployment setting"), 2u) << shell_->Output();
  EXPECT_EQ(Count("==== screen ===="), 0u) << "the scene never starts";
}

// A setting that is set but cannot be used ends the start-up before anything connects, naming the
// setting, where it was set and what is wrong, never its value.
TEST_F(BootTest, SettingsThatCannotBeUsedEndTheStartUpNamingThem) {
  // Two ways of holding no certificate: this file has the markers around an unusable body, the
  // next one has no markers at all. Both lead to the same message.
  WriteText(folder_ / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");
  WriteText(folder_ / "notes.pem", "no certificate here\n");
  const std::string inFile = "in the settings file " + (folder_ / "shell.json").string();
  struct Case {
    const char* key;
    std::string value;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"tls.ca_file",
       (folder_ / "missing.pem").string(),
       {"\"tls.ca_file\" " + inFile, "missing.pem, which cannot be read (No such file or directory)"}},
      {"tls.ca_file", (folder_ / "broken.pem").string(), {"broken.pem, which holds no certificate"}},
      {"tls.ca_file", (folder_ / "notes.pem").string(), {"notes.pem, which holds no certificate"}},
      {"tls.ca_file", folder_.string(), {"which cannot be read (it is not a regular file)"}},
      {"aes.key", "not*Base64", {"\"aes.key\" " + inFile, "is not Base64 text", "a 16, 24 or 32-byte AES key"}},
      {"aes.key", RandomBase64(20), {"\"aes.key\" " + inFile, "holds 20 bytes", "a 16, 24 or 32-byte AES key"}},
      {"aes.iv", RandomBase64(32), {"\"aes.iv\" " + inFile, "holds 32 bytes", "a 16-byte AES IV"}},
      {"shell.frame_rate", "fast", {"\"shell.frame_rate\" " + inFile, "must be a whole number, 0 or more"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    BootSetup setup;
    // Nothing listens on the ports given to the shell. If a bad setting were noticed only after
    // connecting, the run would end with kStopped and the connection hint instead of status 1.
    setup.devserverRunning = false;
    setup.settings = {{c.key, c.value}};
    StartShell(setup);
    ExpectExit(1);
    for (const std::string& part : c.says) EXPECT_TRUE(Expect(part));
    EXPECT_TRUE(Expect("korvel-shell: the deployment setting \"" + std::string(c.key) + "\""));
    EXPECT_EQ(Count(" start InitSdk"), 0u) << "nothing starts";
    // Only the key and the IV must not be echoed. The certificate messages name the file on
    // purpose, so the same check would fail for them.
    if (std::string_view(c.key).starts_with("aes.")) {
      EXPECT_EQ(shell_->Output().find(c.value), std::string::npos) << "the value stays out of the output";
    }
    shell_.reset();
  }
}

// The devserver reads the same pair and checks it with the same check.
TEST_F(BootTest, TheDevserverRefusesAnUnusableAesPairAtStart) {
  // The two values fail in different ways. The key is proper Base64 but decodes to 31 bytes, which
  // is no AES key length; "short" has five characters, and padded Base64 comes in groups of four.
  // Both are reported in one run.
  const std::string key = RandomBase64(31);
  WriteText(folder_ / "server.json", nlohmann::json({{"aes.key", key}, {"aes.iv", "short"}}).dump());
  ChildProcess server({KORVEL_DEVSERVER_PATH, "--settings", (folder_ / "server.json").string(), "--http-port", "0"});
  // A devserver that accepted the pair would go on serving, so Wait would return no status after
  // 20 seconds.
  auto status = server.Wait(20s);
  ASSERT_TRUE(status.has_value()) << "the devserver started:\n" << server.Output();
  EXPECT_EQ(*status, 1);
  const std::string inFile = "in the settings file " + (folder_ / "server.json").string();
  EXPECT_NE(server.Output().find("korvel-devserver: the deployment setting \"aes.key\" " + inFile + " holds 31 bytes"),
            std::string::npos)
      << server.Output();
  EXPECT_NE(server.Output().find("korvel-devserver: the deployment setting \"aes.iv\" " + inFile + " is not Base64"),
            std::string::npos)
      << server.Output();
  EXPECT_EQ(server.Output().find(key), std::string::npos);
}

TEST_F(BootTest, NoSettingsAtAllNameEveryRequiredKey) {
  // No settings, but a data folder of the test's own: the shell would otherwise make the user's.
  ChildProcess shell({KORVEL_SHELL_PATH},
                     {{"KORVEL_SETTINGS", ""}, {"KORVEL_DATA_DIR", (folder_ / "device").string()}});
  auto status = shell.Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << shell.Output();
  // The quotes belong to the searched text, so a key counts only where a message names it as a
  // setting.
  for (const char* key : {"\"aes.key\"", "\"aes.iv\"", "\"content.publisher_key\"", "\"content.main_url\""}) {
    EXPECT_NE(shell.Output().find(key), std::string::npos) << key << "\n" << shell.Output();
  }
}

TEST_F(BootTest, ASettingsFileWithBadJsonNamesTheLineAndColumn) {
  WriteText(folder_ / "bad.json", "{\n  \"aes.key\": \"k\",\n  \"aes.iv\" \"v\"\n}\n");
  ChildProcess shell({KORVEL_SHELL_PATH, "--settings", (folder_ / "bad.json").string()});
  auto status = shell.Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << shell.Output();
  EXPECT_NE(shell.Output().find("bad.json is not valid JSON: line 3, column 14"), std::string::npos) << shell.Output();
}

// Runs `command` in a shell, its standard output or error thrown away; output and status.
std::pair<std::string, int> RunShellCommand(const std::string& command) {
  // A real shell is needed for the redirections in the command. Output holds both streams
  // together, so throwing one away is how a caller finds out which stream a text was written to.
  ChildProcess child({"/bin/sh", "-c", command});
  auto status = child.Wait(30s);
  // A command that does not end in time gives -1, which matches none of the statuses the caller
  // expects.
  return {child.Output(), status.value_or(-1)};
}

TEST_F(BootTest, EveryProgramAnswersHelpAndVersionOnStandardOutputAndMistakesOnStandardError) {
  for (const char* program : {KORVEL_SHELL_PATH, KORVEL_DEVSERVER_PATH, KORVEL_PACK_PATH}) {
    SCOPED_TRACE(program);
    const std::string name = fs::path(program).filename().string();
    auto [help, helpStatus] = RunShellCommand(std::string(program) + " --help 2>/dev/null");
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("usage:"), std::string::npos) << help;
    auto [version, versionStatus] = RunShellCommand(std::string(program) + " --version 2>/dev/null");
    EXPECT_EQ(versionStatus, 0);
    // The whole output is compared, not searched, so any extra line on standard output fails the
    // test.
    EXPECT_EQ(version, name + " " + KORVEL_VERSION + "\n");
    auto [mistake, mistakeStatus] = RunShellCommand(std::string(program) + " --no-such-option 1 >/dev/null");
    EXPECT_EQ(mistakeStatus, 2);
    EXPECT_NE(mistake.find(name + ": "), std::string::npos) << mistake;
    EXPECT_NE(mistake.find("--help"), std::string::npos) << mistake;
  }
}

TEST_F(BootTest, ASecondRunFindsNothingToDownload) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ASSERT_TRUE(shell_->Wait(30s).has_value());
  // The device folder is kept while both processes are replaced. The next start publishes the
  // unchanged source as v2, so a new version number alone must not cause a download.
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
  // Removed before publishing, so the manifest does not list the file and the download succeeds.
  // The gap shows only when the code assets are read.
  fs::remove(source / "Code" / "System.dll.bytes");
  setup.packageSource = source;
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect("korvel-shell: the code asset Assets/AssetPack/Code/System.dll cannot be read: "));
  EXPECT_TRUE(Expect("NullReference"));
  EXPECT_TRUE(Expect(kGameLoadFailed));
  // In list order mscorlib comes before System, yet not even mscorlib was registered: the assets
  // are all read before the first one is used.
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly"), 0u);
  EXPECT_EQ(Count("GameEntry: started"), 0u);
}

// A game entry whose component no module brings would be built without it, and the start-up would
// wait for a game that never starts.
TEST_F(BootTest, AGameEntryNamingAComponentTypeNoModuleBringsEndsTheStartUp) {
  BootSetup setup;
  fs::path source = CopyOfSampleSource();
  // Camera is built into the engine, so the unknown second type is the only reason for the
  // refusal. The sample's own game module is still in the package and is loaded as usual.
  WriteText(source / "Prefabs" / "GameEntry.prefab",
            R"({"name":"GameEntry","components":[{"type":"Camera"},{"type":"NoSuchGameEntry"}]})");
  setup.packageSource = source;
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect("korvel-shell: the game entry at Assets/AssetPack/Prefabs/GameEntry names the component type "
                     "'NoSuchGameEntry', which no loaded module registers"));
  EXPECT_TRUE(Expect(kGameLoadFailed));
  EXPECT_EQ(Count("GameEntry: started"), 0u);
}

// The device's copy of the game code changed after it was verified: this boot fetches it again.
TEST_F(BootTest, ADamagedCachedCodeFileIsFetchedAgainAndTheGameStarts) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ExpectExit(0);
  shell_.reset();
  devserver_.reset();
  const fs::path cached =
      folder_ / "device" / "content" / "DefaultPackage" / "files" / "Code" / "Korvel.Game.dll.bytes";
  std::string bytes = ReadText(cached);
  ASSERT_FALSE(bytes.empty()) << cached;
  // Flips a single bit and leaves the length as it was, so the damage can be found by the file's
  // content but not by its size.
  bytes[bytes.size() / 2] ^= 0x20;
  WriteText(cached, bytes);

  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("the cached file Code/Korvel.Game.dll.bytes does not match the content manifest"));
  // One file and not five: the undamaged files in the cache are kept.
  EXPECT_TRUE(Expect("--需要更新数量:1"));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ExpectExit(0);
  EXPECT_EQ(ReadText(cached), ReadText(fs::path(KORVEL_GAME_PACKAGE_SOURCE) / "Code" / "Korvel.Game.dll.bytes"));
  // The shell prints its cause lines with this prefix. A repaired cache is logged but is not a
  // reason to stop, so there must be none.
  EXPECT_EQ(Count("korvel-shell: "), 0u) << shell_->Output();
}

// Where the file part of `module`'s largest loadable segment ends half way.
std::size_t MiddleOfTheLargestSegment(const std::string& module) {
  Elf64_Ehdr header;
  // Copied out because the bytes of a string need not be aligned for the structure. The caller has
  // to make sure that the module is at least as long as the header.
  std::memcpy(&header, module.data(), sizeof header);
  std::size_t middle = module.size() / 2;
  std::uint64_t largest = 0;
  // Walks the program headers, taking their entries to be the size of Elf64_Phdr and to lie within
  // the file. If no loadable segment has bytes in the file, the middle of the whole file is
  // returned.
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment;
    std::memcpy(&segment, module.data() + header.e_phoff + index * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD && segment.p_filesz > largest) {
      largest = segment.p_filesz;
      // For a segment at offset 4096 with 8192 bytes in the file this gives 4096 + 4096 = 8192. A
      // file cut there ends in the segment's middle, while its header still claims bytes up to
      // 12288.
      middle = segment.p_offset + segment.p_filesz / 2;
    }
  }
  return middle;
}

// Signed and delivered intact, but cut short inside its code: its segments reach past the end of
// the file, where the loader's mapping faults.
TEST_F(BootTest, ASignedButTruncatedModuleIsRefusedAndTheRunEndsWithItsCause) {
  BootSetup setup;
  fs::path source = CopyOfSampleSource();
  const fs::path module = source / "Code" / "Korvel.Game.dll.bytes";
  const std::string whole = ReadText(module);
  ASSERT_GT(whole.size(), sizeof(Elf64_Ehdr));
  // Cut before the package is built, so the manifest and its signature describe the short file.
  // The download checks pass, and the loader is the one that has to refuse it.
  WriteText(module, whole.substr(0, MiddleOfTheLargestSegment(whole)));
  setup.packageSource = source;
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect("korvel-shell: the game cannot start: not a loadable module: Korvel.Game.dll: truncated"));
  EXPECT_TRUE(Expect(kGameLoadFailed));
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly:"), 3u) << "the metadata comes first";
  EXPECT_EQ(Count("GameEntry: started"), 0u);
}

TEST_F(BootTest, AModuleThatRegistersTheLaunchersOwnTypeIsRefused) {
  BootSetup setup;
  setup.packageSource = SampleSourceWithCode(KORVEL_IMPOSTOR_MODULE);
  StartShell(setup, {"--yes"});
  ExpectExit(kStopped);
  EXPECT_TRUE(Expect("korvel-shell: the game cannot start: component type LoadDll is registered already"));
  EXPECT_EQ(Count("MisbehavingEntry: started"), 0u);
}

// A crash in game code says which signal ended the process and that game code ran, and the process
// still ends by that signal.
TEST_F(BootTest, AFatalSignalInGameCodeIsNamedBeforeTheProcessEnds) {
  const std::string sanitizers = KORVEL_TEST_SANITIZE;
  if (sanitizers.find("thread") != std::string::npos) GTEST_SKIP() << "ThreadSanitizer reports fatal signals itself";
  const bool addressSanitizer = sanitizers.find("address") != std::string::npos;
  const rlimit noCore{0, 0};
  // Child processes inherit the limit, which is how it reaches the shell. It also stays lowered
  // for the rest of this test process.
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);  // the crashes leave no core files behind
  struct Case {
    const char* module;
    const char* line;
    int status;
    bool sanitizerReports;  // AddressSanitizer keeps its own handler for faults, and its report
  };
  const Case cases[] = {
      {KORVEL_FAULTING_MODULE,
       "korvel-shell: fatal signal SIGSEGV (segmentation fault) while game code was running (Korvel.Game.dll)",
       128 + SIGSEGV, addressSanitizer},
      {KORVEL_ABORTING_MODULE,
       "korvel-shell: fatal signal SIGABRT (aborted) while game code was running (the entry point of "
       "Korvel.Game.dll)",
       128 + SIGABRT, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BootSetup setup;
    // Each case needs a source folder of its own, source0 and then source1. Copying the sample
    // into a folder that already holds its files would fail, as the copy does not allow
    // overwriting.
    setup.packageSource = SampleSourceWithCode(c.module, "source" + std::to_string(index++));
    StartShell(setup, {"--yes"});
    // Here the report comes from AddressSanitizer and its exit status is its own, so the test asks
    // only for a status other than 0 and for the sanitizer's line.
    if (c.sanitizerReports) {
      auto status = shell_->Wait(30s);
      ASSERT_TRUE(status.has_value()) << shell_->Output();
      EXPECT_NE(*status, 0);
      EXPECT_TRUE(Expect("AddressSanitizer: SEGV"));
    } else {
      ExpectExit(c.status);
      EXPECT_TRUE(Expect(c.line));
      EXPECT_EQ(Count("korvel-shell: fatal signal"), 1u) << shell_->Output();
    }
    shell_.reset();
    devserver_.reset();
    fs::remove_all(folder_ / "device");  // the next case's device has not seen this package
    fs::create_directories(folder_ / "device");
  }
}

TEST_F(BootTest, AnEmptyHotDllNameRegistersTheMetadataAndLoadsNoModule) {
  BootSetup setup;
  // StartShell lays these fields over the launcher's defaults, so the scene receives an explicit
  // empty list. The package's entry holds only a Camera and therefore needs no module.
  setup.launcherFields = {{"HotDllName", nlohmann::json::array()}};
  setup.packageSource = SampleSourceWithBuiltInEntry();
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK"));
  EXPECT_EQ(Count("LoadMetadataForAOTAssembly:"), 3u);
  // The entry is instantiated, and no game module ran: the shell waits for a game that never comes.
  EXPECT_FALSE(shell_->WaitFor("GameEntry: started", 500ms));
  shell_->Terminate();
  ExpectExit(143);
  // Waiting for a game and being terminated is not reported as a failed boot, so no cause line may
  // appear.
  EXPECT_EQ(Count("korvel-shell: "), 0u) << shell_->Output();
}

TEST_F(BootTest, AGameModuleLaysTheBrowserInputOverlayOverAToolkitInput) {
  BootSetup setup;
  setup.packageSource = SampleSourceWithCode(KORVEL_INPUT_OVERLAY_MODULE);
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
  // Adds an object whose component has a type and nothing else. The nested braces matter: the
  // inner ones make an object, the outer ones an array holding it.
  scene["objects"].push_back({{"name", "LoadPanel"}, {"components", {{{"type", "LoadPanelUI"}}}}});
  const fs::path sceneFile = folder_ / "Start.scene.json";
  WriteText(sceneFile, scene.dump());
  BootSetup setup;
  StartShell(setup, {"--yes", "--scene", sceneFile.string()});
  // The error must be logged with the name of the missing field, and the first frame expected
  // below shows that it did not stop the boot.
  ASSERT_TRUE(Expect("NullReferenceError"));
  EXPECT_TRUE(Expect("'updateGameObj'"));
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  auto status = shell_->Wait(30s);
  ASSERT_TRUE(status.has_value()) << shell_->Output();
  EXPECT_EQ(*status, 0) << shell_->Output();
}

}  // namespace
}  // namespace ShellTest
