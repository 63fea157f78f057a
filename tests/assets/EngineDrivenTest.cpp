// The asset system as the launcher uses it: inside the engine's frame loop, awaited by routines,
// its downloader callbacks raised on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "EngineContentFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Time.h"

namespace Korvel::Assets::Testing {
namespace {

using Engine::Routine;

// Runs asset operations purely by stepping engine frames and checks in which frame and on which
// thread their results arrive. A shared preparation routine creates the default package, then
// awaits initialisation, version and manifest in that order, writing a step after each wait into a
// list owned by the test. The tests start it on the fixture's host, spin frames until its handle
// is done and then inspect the list; the downloader test goes on from the prepared package. The
// last two tests destroy the system that the fixture joined to the loop and build a new one, so
// that they decide when it is joined and which frame runs its queued completions.
class EngineDrivenTest : public EngineContentFixture {};

// One entry per finished wait. The frame number tells a resume in a later frame from one inside
// the starting call, and the flag compares the resuming thread with the one that ran SetUp.
struct Step {
  std::string what;
  std::int64_t frame;
  bool onMainThread;
};

// The preparation road of the launcher: initialise, version, manifest, each awaited by the
// routine, which resumes in a frame once the operation is done.
Routine Prepare(std::thread::id mainThread, std::vector<Step>& steps, std::shared_ptr<IRemoteServices> remote,
                fs::path cache, PublisherKey key, std::shared_ptr<UpdateManifestOperation>& manifestOut) {
  // Made the default before the first wait, so a test can fetch the package through
  // DefaultPackage() afterwards, although the routine hands back nothing but the manifest.
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  AssetSystem::SetDefaultPackage(package);
  // The coroutine frame stores the references to steps and manifestOut, not copies, so the test's
  // locals must live until the routine is done.
  auto record = [&steps, mainThread](std::string what) {
    steps.push_back({std::move(what), Engine::Time::frameCount(), std::this_thread::get_id() == mainThread});
  };
  auto init = package->InitializeAsync(HostParameters{{}, cache, remote, key});
  co_await init;
  record(std::string("init ") + ToString(init->Status()));
  // No status is checked between the waits. If this request fails, its empty version is passed on
  // to the manifest request, which then fails in turn, and three steps are still recorded.
  auto version = package->RequestPackageVersionAsync(false, 60);
  co_await *version;  // by reference works as well as by shared pointer
  record("version " + version->PackageVersion());
  auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 60);
  co_await manifest;
  record(std::string("manifest ") + ToString(manifest->Status()));
  manifestOut = manifest;
}

TEST_F(EngineDrivenTest, ARoutineAwaitsInitialisationVersionAndManifestDrivenByFramesAlone) {
  AddSource("Code/Game.dll.bytes", "code");
  Publish("v7");
  std::vector<Step> steps;
  std::shared_ptr<UpdateManifestOperation> manifest;
  Engine::Player::Step();
  const std::int64_t started = Engine::Time::frameCount();
  auto run = host->StartCoroutine(Prepare(mainThread, steps, remote, cache, key.PublicKey(), manifest));
  EXPECT_TRUE(steps.empty());  // nothing completes inside the call that starts it
  ASSERT_TRUE(RunUntil([&] { return run.IsDone(); }));
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].what, "init Succeeded");
  EXPECT_EQ(steps[1].what, "version v7");
  EXPECT_EQ(steps[2].what, "manifest Succeeded");
  // The comparison is strict and moves along with each step: with started at 1, frames 2, 3, 4
  // pass, while 2, 2, 3 fails at the second step.
  std::int64_t previous = started;
  for (const Step& step : steps) {
    EXPECT_TRUE(step.onMainThread) << step.what;
    EXPECT_GT(step.frame, previous) << step.what << ": each wait resumes in a later frame";
    previous = step.frame;
  }
  ASSERT_NE(manifest, nullptr);
  // Preparation brings in the manifest but no content, so the single published source file is
  // still counted as missing.
  EXPECT_EQ(AssetSystem::DefaultPackage()->MissingFiles().size(), 1u);
}

TEST_F(EngineDrivenTest, AFailedOperationResumesTheRoutineWithItsError) {
  // Nothing published: the version request fails, and the routine still goes on.
  std::vector<Step> steps;
  std::shared_ptr<UpdateManifestOperation> manifest;
  auto run = host->StartCoroutine(Prepare(mainThread, steps, remote, cache, key.PublicKey(), manifest));
  ASSERT_TRUE(RunUntil([&] { return run.IsDone(); }));
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].what, "version ");
  // The routine reached its last step, so the failures arrived as operation states and did not end
  // it as exceptions.
  EXPECT_EQ(steps[2].what, "manifest Failed");
  EXPECT_FALSE(manifest->Error().empty());
}

// A Korvel::Task awaiting an operation resumes inside the frame that completes it.
Task<std::string> VersionOf(std::shared_ptr<Package> package) {
  // The local shared pointer keeps the operation alive while the coroutine is suspended on a plain
  // reference to it. The package is taken by value for the same reason.
  auto version = package->RequestPackageVersionAsync(false, 60);
  co_await *version;
  co_return version->PackageVersion();
}

TEST_F(EngineDrivenTest, AnAsynchronousMethodAwaitingAnOperationCompletesInAFrame) {
  AddSource("a.txt", "a");
  Publish("v3");
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(Host());
  // The version request goes out without waiting for initialisation; the status check below shows
  // that init was finished once the version was ready.
  Task<std::string> version = VersionOf(package);
  ASSERT_TRUE(RunUntil([&] { return version.IsReady(); }));
  EXPECT_EQ(init->Status(), OperationStatus::Succeeded);
  EXPECT_EQ(version.Result(), "v3");
}

// What file holds depends on kind: a file name for begin and error, "current/total" bytes for
// update, and nothing for finish.
struct Callback {
  std::string kind;
  std::string file;
  std::int64_t frame;
  bool onMainThread;
};

TEST_F(EngineDrivenTest, DownloaderCallbacksAreRaisedOnTheMainThreadInFrameOrder) {
  for (int i = 0; i < 6; ++i) AddSource("f" + std::to_string(i) + ".bin", RandomBytes(200'000 + i, i));
  Publish("v1");
  // Set after publishing, so the manifest still lists f3.bin: six files are due for download, and
  // this one cannot be delivered.
  server->SetFault("f3.bin", DevServer::ContentFault::Missing);

  std::shared_ptr<Package> package;
  std::vector<Step> steps;
  std::shared_ptr<UpdateManifestOperation> manifest;
  auto prepare = host->StartCoroutine(Prepare(mainThread, steps, remote, cache, key.PublicKey(), manifest));
  ASSERT_TRUE(RunUntil([&] { return prepare.IsDone(); }));
  ASSERT_EQ(manifest->Status(), OperationStatus::Succeeded) << manifest->Error();
  package = AssetSystem::DefaultPackage();

  std::vector<Callback> calls;
  auto record = [&calls, this](std::string kind, std::string file) {
    calls.push_back(
        {std::move(kind), std::move(file), Engine::Time::frameCount(), std::this_thread::get_id() == mainThread});
  };
  auto downloader = package->CreateResourceDownloader(3, 1, 60);
  ASSERT_EQ(downloader->TotalDownloadCount(), 6);
  // The handlers are in place before the routine below calls BeginDownload, so the recording
  // covers the download from its first callback.
  downloader->OnFinish = [&](const DownloadFinished& data) {
    record(data.succeeded ? "finish ok" : "finish failed", "");
  };
  downloader->OnError = [&](const DownloadFileError& data) { record("error", data.fileName); };
  downloader->OnUpdate = [&](const DownloadProgress& data) {
    record("update", std::to_string(data.currentDownloadBytes) + "/" + std::to_string(data.totalDownloadBytes));
  };
  downloader->OnFileBegin = [&](const DownloadFileBegin& data) { record("begin", data.fileName); };

  bool resumed = false;
  std::int64_t resumedFrame = 0;
  // The routine gets all it needs as parameters, because these are kept in the coroutine frame,
  // whereas captures would stay in the lambda object.
  auto wait = [](std::shared_ptr<Downloader> d, bool& done, std::int64_t& frame) -> Routine {
    d->BeginDownload();
    co_await d;
    done = true;
    frame = Engine::Time::frameCount();
  };
  host->StartCoroutine(wait(downloader, resumed, resumedFrame));
  EXPECT_TRUE(calls.empty());  // begun, but nothing is raised inside the call
  ASSERT_TRUE(RunUntil([&] { return resumed; }));

  EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
  ASSERT_FALSE(calls.empty());
  std::map<std::string, int> begun;
  std::int64_t frame = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Callback& call = calls[i];
    EXPECT_TRUE(call.onMainThread) << call.kind;
    EXPECT_GE(call.frame, frame) << "callbacks follow the frames";
    frame = call.frame;
    if (call.kind == "begin") ++begun[call.file];
    if (call.kind == "error") {
      EXPECT_EQ(call.file, "f3.bin");
      // begun is filled in this same pass, so a count of 1 here means that the begin came earlier
      // in the list.
      EXPECT_EQ(begun.count(call.file), 1u) << "a file's error follows its begin";
    }
    // rfind with position 0 is a prefix test. Together with the check on the last entry below, it
    // allows exactly one finish.
    if (i + 1 < calls.size()) {
      EXPECT_NE(call.kind.rfind("finish", 0), 0u) << "finish comes last";
    }
  }
  EXPECT_EQ(begun.size(), 6u);
  EXPECT_EQ(calls.back().kind, "finish failed");
  EXPECT_LE(calls.back().frame, resumedFrame);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Callback& c) { return c.kind == "error"; }), 1);
  EXPECT_GT(std::count_if(calls.begin(), calls.end(), [](const Callback& c) { return c.kind == "update"; }), 0);
  // The download as a whole failed, yet the other five files were kept: of six missing files one
  // remains.
  ASSERT_EQ(package->MissingFiles().size(), 1u);
  EXPECT_EQ(package->MissingFiles().front().name, "f3.bin");
}

TEST_F(EngineDrivenTest, ACompletionThatThrowsIsLoggedAndTheRestRunInTheNextFrame) {
  // Queued before the system is joined, the three completions wake the loop once: the one poll
  // that runs stops at the error, and what is left must not wait for some later completion.
  AssetSystem::Destroy();
  AssetSystem::Initialize();
  std::vector<std::string> ran;
  AssetSystem::Queue()->Post([&] { ran.push_back("first"); });
  AssetSystem::Queue()->Post([] { throw InvalidOperationError("a callback failed"); });
  AssetSystem::Queue()->Post([&] { ran.push_back("third"); });
  EngineAssets::Initialize();
  Engine::Player::Step();
  // The error ended this frame's poll before the third completion and surfaced as a logged
  // exception, not as a throw out of Step().
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  ASSERT_EQ(Messages(Engine::LogType::Exception).size(), 1u);
  EXPECT_NE(Messages(Engine::LogType::Exception)[0].find("a callback failed"), std::string::npos);
  // Nothing is posted between the two frames, so "third" can run here only if the leftovers of the
  // stopped poll are taken up again.
  Engine::Player::Step();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
}

TEST_F(EngineDrivenTest, CompletionsQueuedBeforeTheSystemWasJoinedStillRun) {
  AssetSystem::Destroy();
  AssetSystem::Initialize();
  bool ran = false;
  AssetSystem::Queue()->Post([&] { ran = true; });
  Engine::Player::Step();
  EXPECT_FALSE(ran) << "a system not joined to the frame loop is polled by its owner";
  EXPECT_FALSE(EngineAssets::Joined());
  // Joining keeps what is already in the queue; the completion posted above runs in the next
  // frame, not inside this call.
  EngineAssets::Initialize();
  EXPECT_TRUE(EngineAssets::Joined());
  Engine::Player::Step();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace Korvel::Assets::Testing
