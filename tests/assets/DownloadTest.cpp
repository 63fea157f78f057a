/*
 * Downloads packages from the in-process content server, with faults set per file and address, and
 * checks what the client reports, what the server was asked for and what the cache holds. A test
 * usually adds sources, publishes them, prepares a host-mode package and then runs a downloader
 * whose callbacks fill a Reports. Publishing has to come before preparing, because preparing
 * fetches the version and manifest. The stall tests replace the system clock with one moved by
 * hand, so time limits pass without waiting. The last fixture covers manifests that must be
 * refused before a download can be created.
 */
#include <gtest/gtest.h>

#include <map>

#include "ContentFixture.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets::Testing {
namespace {

using DevServer::ContentFault;
using DevServer::Site;

/// What a downloader's callbacks reported.
struct Reports {
  std::vector<std::string> begun;
  // Keyed by file name, so its size counts files with an error, not reports; a later report for
  // the same file replaces the text.
  std::map<std::string, std::string> errors;
  std::vector<DownloadProgress> updates;
  // Empty until OnFinish has run, which tells a download that never finished from one that
  // finished and failed.
  std::optional<DownloadFinished> finished;
};

// The callbacks keep a reference to `reports`, so it must outlive their last call. Attach them
// before BeginDownload, so that no early event is missed.
void Watch(Downloader& downloader, Reports& reports) {
  downloader.OnFileBegin = [&](const DownloadFileBegin& data) { reports.begun.push_back(data.fileName); };
  downloader.OnError = [&](const DownloadFileError& data) { reports.errors[data.fileName] = data.error; };
  downloader.OnUpdate = [&](const DownloadProgress& data) { reports.updates.push_back(data); };
  downloader.OnFinish = [&](const DownloadFinished& data) { reports.finished = data; };
}

class DownloadTest : public ContentFixture {
 protected:
  /// Runs a downloader for everything missing to its end.
  Reports DownloadAll(Package& package, int parallel = 10, int retries = 3, int timeoutSeconds = 60) {
    Reports reports;
    auto downloader = package.CreateResourceDownloader(parallel, retries, timeoutSeconds);
    Watch(*downloader, reports);
    // Creating a downloader does not start it; the status stays None until BeginDownload.
    EXPECT_EQ(downloader->Status(), OperationStatus::None);
    downloader->BeginDownload();
    EXPECT_TRUE(PollUntilDone(*downloader));
    EXPECT_TRUE(reports.finished.has_value());
    if (reports.finished) {
      EXPECT_EQ(reports.finished->succeeded, downloader->Status() == OperationStatus::Succeeded);
    }
    return reports;
  }

  /// The cache neither holds `name` nor any half-written attempt.
  void ExpectNeverCached(Package& package, const std::string& name) {
    // Expects `name` to be the one file still missing, so the other files of the package must have
    // arrived. It also needs an active manifest, through which it finds the address to load. Its
    // ASSERTs end only this helper, not the test that called it.
    const ManifestEntry* entry = package.ActiveManifest()->FindByName(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(fs::exists(cache / "files" / name)) << name;
    EXPECT_TRUE(fs::is_empty(cache / "tmp"));
    ASSERT_EQ(package.MissingFiles().size(), 1u);
    EXPECT_EQ(package.MissingFiles()[0].name, name);
    EXPECT_EQ(package.LoadAssetSync(entry->address), nullptr);
  }
};

TEST_F(DownloadTest, FreshInstallDownloadsEverythingAndTheNextLaunchFindsNothingMissing) {
  AddSource("Code/HotUpdate.dll.bytes", RandomBytes(300 * 1024, 1));
  AddSource("Prefabs/GameEntry.prefab", R"({"components":[]})");
  AddSource("Textures/big.bin", RandomBytes(3 * 1024 * 1024 + 7, 2));
  // An empty file adds no bytes but still counts as a download, so the checks below expect four
  // files.
  AddSource("empty.txt", "");
  const PublishedPackage published = Publish("v1");

  auto package = PreparedHostPackage();
  EXPECT_EQ(AssetSystem::GetPackage("DefaultPackage"), package);
  EXPECT_EQ(AssetSystem::DefaultPackage(), package);
  // Made only to read the totals; DownloadAll creates and runs a downloader of its own.
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
  EXPECT_EQ(downloader->TotalDownloadCount(), 4);
  EXPECT_EQ(downloader->TotalDownloadBytes(), published.manifest.TotalBytes());

  Reports reports = DownloadAll(*package);
  EXPECT_TRUE(reports.finished->succeeded);
  EXPECT_TRUE(reports.errors.empty());
  EXPECT_EQ(reports.begun.size(), 4u);
  ASSERT_FALSE(reports.updates.empty());
  EXPECT_EQ(reports.updates.back().currentDownloadCount, 4);
  EXPECT_EQ(reports.updates.back().currentDownloadBytes, published.manifest.TotalBytes());
  // Progress must never go back from one update to the next, even with files arriving in parallel.
  for (std::size_t i = 1; i < reports.updates.size(); ++i) {
    EXPECT_GE(reports.updates[i].currentDownloadBytes, reports.updates[i - 1].currentDownloadBytes);
  }
  EXPECT_TRUE(package->MissingFiles().empty());

  // An address is the source path under Assets/AssetPack without its last extension:
  // Code/HotUpdate.dll.bytes becomes Code/HotUpdate.dll, and Prefabs/GameEntry.prefab becomes
  // Prefabs/GameEntry.
  auto handle = package->LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
  ASSERT_TRUE(PollUntilDone(*handle));
  ASSERT_NE(handle->GetAsset(), nullptr);
  EXPECT_EQ(handle->GetAsset()->Text(), RandomBytes(300 * 1024, 1));
  auto entry = package->LoadAssetSync("Assets/AssetPack/Prefabs/GameEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Kind(), AssetKind::Template);

  Relaunch();
  // The counters run on across the relaunch, as the server is not restarted, so the check below
  // compares the difference.
  const std::uint64_t requestsBefore = server->Stats().requests;
  auto again = PreparedHostPackage();
  EXPECT_TRUE(again->MissingFiles().empty());
  EXPECT_EQ(again->CreateResourceDownloader(10, 3, 60)->TotalDownloadCount(), 0);
  // Only the version file was asked for: the manifest of v1 was kept in the cache.
  EXPECT_EQ(server->Stats().requests - requestsBefore, 1u);
}

TEST_F(DownloadTest, AKeptManifestThatNoLongerChecksOutIsFetchedAgain) {
  AddSource("a.bin", RandomBytes(1000, 20));
  Publish("v1");
  PreparedHostPackage();
  const fs::path kept = cache / "manifests" / ManifestFileName("DefaultPackage", "v1");
  std::string text = ReadWholeFile(kept);
  // Flips the lowest bit of the middle byte: the length stays the same, but the bytes no longer
  // match the signature.
  text[text.size() / 2] ^= 1;
  WriteFile(kept, text);
  // The running system has already accepted this manifest; only a new launch reads the kept copy
  // again.
  Relaunch();
  // Reset after the first launch, so the single manifest request counted below belongs to the
  // second.
  server->ResetStats();
  auto package = PreparedHostPackage();
  ASSERT_NE(package->ActiveManifest(), nullptr);
  EXPECT_EQ(server->RequestCount(ManifestFileName("DefaultPackage", "v1"), Site::Main), 1u);
  // The fetched manifest must also replace the damaged copy, or the next launch would have to
  // fetch it again.
  EXPECT_EQ(ReadWholeFile(kept), ReadWholeFile(served / ManifestFileName("DefaultPackage", "v1")));
}

TEST_F(DownloadTest, ANewVersionFetchesOnlyTheChangedFiles) {
  AddSource("same.bin", RandomBytes(1000, 3));
  AddSource("changes.bin", RandomBytes(1000, 4));
  Publish("v1");
  EXPECT_TRUE(DownloadAll(*PreparedHostPackage()).finished->succeeded);

  // With name and size unchanged, only the content hash can show that the cached file is out of
  // date.
  AddSource("changes.bin", RandomBytes(1000, 5));  // same name, same size, new content
  Publish("v2");
  Relaunch();
  auto package = PreparedHostPackage();
  ASSERT_EQ(package->MissingFiles().size(), 1u);
  // Under a name of its own while v1 is served, so that v1's devices still find theirs.
  EXPECT_EQ(package->MissingFiles()[0].address, "Assets/AssetPack/changes");
  EXPECT_NE(package->MissingFiles()[0].name, "changes.bin");
  EXPECT_TRUE(DownloadAll(*package).finished->succeeded);
  // Callers keep using the address, which stays the same although v2 stores the file under another
  // name.
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/changes")->Text(), RandomBytes(1000, 5));
}

TEST_F(DownloadTest, NeverMoreTransfersInFlightThanTheLimit) {
  for (int i = 0; i < 40; ++i) AddSource("f" + std::to_string(i) + ".bin", RandomBytes(256 * 1024, 100 + i));
  Publish("v1");
  auto package = PreparedHostPackage();
  // Leaves out the version, manifest and signature requests of the preparation, so that 40 files
  // give exactly 40 requests.
  server->ResetStats();
  Reports reports = DownloadAll(*package, /*parallel=*/4);
  EXPECT_TRUE(reports.finished->succeeded);
  const DevServer::ContentStats stats = server->Stats();
  EXPECT_LE(stats.peakTransfers, 4);
  EXPECT_GE(stats.peakTransfers, 2);  // the transfers did run side by side
  EXPECT_EQ(stats.requests, 40u);
}

// A download of many files holds the transfers in flight only: a file is set up (its addresses
// asked for, its sink made) when a slot frees for it, not all of them at the start.
TEST_F(DownloadTest, AFileIsSetUpOnlyWhenASlotFreesForIt) {
  // Measures how far set-up runs ahead of the server by counting main addresses asked for against
  // requests received. With four slots, a fifth file can be set up only after a transfer has
  // ended, so 5 set up against at least 1 received is at most 4 ahead. Setting up all 60 files at
  // once would push the difference far above that.
  class CountingServices final : public IRemoteServices {
   public:
    CountingServices(std::shared_ptr<IRemoteServices> inner, const DevServer::ContentServer& server)
        : inner_(std::move(inner)), server_(server) {}
    std::string GetRemoteMainURL(const std::string& fileName) override {
      // Each file set up beyond the slots waits for a transfer that ended, hence reached the server.
      const auto setUp = static_cast<std::int64_t>(++calls_);
      const auto requested = static_cast<std::int64_t>(server_.Stats().requests);
      std::int64_t ahead = mostAhead.load();
      // Keeps the maximum without a lock, as calls may come from several threads. When the
      // exchange fails it loads the current value into `ahead`, so the loop tries again only while
      // this call's difference is still larger.
      while (setUp - requested > ahead && !mostAhead.compare_exchange_weak(ahead, setUp - requested)) {
      }
      return inner_->GetRemoteMainURL(fileName);
    }
    std::string GetRemoteFallbackURL(const std::string& fileName) override {
      // Not counted: a file is counted once, by its main address.
      return inner_->GetRemoteFallbackURL(fileName);
    }
    // Goes together with the server's ResetStats once the package is prepared. Preparing also asks
    // for addresses and sends requests, and the difference means something only if both counts
    // start from zero together.
    void Reset() {
      calls_ = 0;
      mostAhead = 0;
    }
    std::atomic<std::int64_t> mostAhead{0};

   private:
    std::shared_ptr<IRemoteServices> inner_;
    // A reference into the fixture's server, which is declared before `remote` and so is destroyed
    // after it.
    const DevServer::ContentServer& server_;
    std::atomic<std::uint64_t> calls_{0};
  };
  for (int i = 0; i < 60; ++i) AddSource("f" + std::to_string(i) + ".bin", RandomBytes(4096, 300 + i));
  Publish("v1");
  auto counting = std::make_shared<CountingServices>(remote, *server);
  // Has to be in place before PreparedHostPackage, because Host() hands the current `remote` to
  // the package.
  remote = counting;
  auto package = PreparedHostPackage();
  server->ResetStats();
  counting->Reset();
  Reports reports = DownloadAll(*package, /*parallel=*/4);
  EXPECT_TRUE(reports.finished->succeeded);
  EXPECT_EQ(server->Stats().requests, 60u);
  EXPECT_LE(counting->mostAhead.load(), 4) << "files set up before a slot was free for them";
}

// The remote services are asked for a file's addresses when its transfer is set up, off the
// caller's thread: what they throw is that file's error and fails the download, the other files
// still arrive, and the process goes on.
TEST_F(DownloadTest, RemoteServicesThatThrowFailThatFileAndTheDownload) {
  class ThrowingServices final : public IRemoteServices {
   public:
    ThrowingServices(std::shared_ptr<IRemoteServices> inner, bool onMain) : inner_(std::move(inner)), onMain_(onMain) {}
    std::string GetRemoteMainURL(const std::string& fileName) override {
      if (onMain_) Refuse(fileName);
      return inner_->GetRemoteMainURL(fileName);
    }
    std::string GetRemoteFallbackURL(const std::string& fileName) override {
      if (!onMain_) Refuse(fileName);
      return inner_->GetRemoteFallbackURL(fileName);
    }

   private:
    static void Refuse(const std::string& fileName) {
      // Other names pass through, the version and manifest files included, so the package can
      // still be prepared.
      if (fileName == "bad.bin") throw std::runtime_error("no address for " + fileName);
    }
    std::shared_ptr<IRemoteServices> inner_;
    bool onMain_;
  };
  AddSource("bad.bin", RandomBytes(3000, 30));
  for (int i = 0; i < 12; ++i) AddSource("f" + std::to_string(i) + ".bin", RandomBytes(3000, 31 + i));
  Publish("v1");
  // Kept so that each round wraps the real services; wrapping the current `remote` would put the
  // second round on top of the first one's throwing wrapper.
  const std::shared_ptr<IRemoteServices> plain = remote;
  for (const bool onMain : {true, false}) {
    SCOPED_TRACE(onMain ? "main address" : "fallback address");
    // A second CreatePackage with the same name throws, so each round needs a relaunch. The
    // emptied cache makes all 13 files missing again.
    Relaunch();
    fs::remove_all(cache);
    remote = std::make_shared<ThrowingServices>(plain, onMain);
    auto package = PreparedHostPackage();
    Reports reports;
    auto downloader = package->CreateResourceDownloader(/*parallel=*/2, 0, 60);
    Watch(*downloader, reports);
    downloader->BeginDownload();
    ASSERT_TRUE(PollUntilDone(*downloader));
    ASSERT_TRUE(reports.finished.has_value());
    EXPECT_FALSE(reports.finished->succeeded);
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_FALSE(downloader->Error().empty());
    ASSERT_EQ(reports.errors.size(), 1u);
    // The text of the exception has to reach the report, not just the fact that something failed.
    EXPECT_NE(reports.errors["bad.bin"].find("no address for bad.bin"), std::string::npos) << reports.errors["bad.bin"];
    // Of the 13 files, the 12 with an address arrive although bad.bin failed with no retry.
    EXPECT_EQ(downloader->CurrentDownloadCount(), 12);
    ExpectNeverCached(*package, "bad.bin");
  }
}

TEST_F(DownloadTest, AFailingMainAddressIsRetriedOnTheFallback) {
  AddSource("a.bin", RandomBytes(5000, 6));
  AddSource("b.bin", RandomBytes(5000, 7));
  Publish("v1");
  auto package = PreparedHostPackage();
  // The two files fail in different ways at the main address, and each should move to the other
  // address after a single attempt, as the counts of 1 and 1 show.
  server->SetFault("a.bin", ContentFault::ServiceUnavailable, Site::Main);
  server->SetFault("b.bin", ContentFault::Missing, Site::Main);
  Reports reports = DownloadAll(*package);
  EXPECT_TRUE(reports.finished->succeeded);
  for (const char* name : {"a.bin", "b.bin"}) {
    EXPECT_EQ(server->RequestCount(name, Site::Main), 1u) << name;
    EXPECT_EQ(server->RequestCount(name, Site::Fallback), 1u) << name;
  }
  EXPECT_TRUE(package->MissingFiles().empty());
}

TEST_F(DownloadTest, ABaseUrlEndingInASlashStillReachesTheFiles) {
  AddSource("Code/a.bin", RandomBytes(3000, 19));
  Publish("v1");
  // BaseUrlServices adds a slash of its own, so the path asked for becomes //Code/a.bin, while the
  // server must still find and count it as Code/a.bin.
  remote = std::make_shared<BaseUrlServices>(server->MainBaseUrl() + "/", server->FallbackBaseUrl() + "/");
  auto package = PreparedHostPackage();
  EXPECT_TRUE(DownloadAll(*package).finished->succeeded);
  EXPECT_EQ(server->RequestCount("Code/a.bin", Site::Main), 1u);
}

TEST_F(DownloadTest, RetriesUpToTheCountThenReportsTheFileAndGoesOnWithTheOthers) {
  AddSource("flaky.bin", RandomBytes(5000, 8));
  AddSource("broken.bin", RandomBytes(5000, 9));
  AddSource("fine.bin", RandomBytes(5000, 10));
  Publish("v1");
  auto package = PreparedHostPackage();
  server->SetFault("flaky.bin", ContentFault::ServiceUnavailable, Site::Both, /*count=*/3);
  server->SetFault("broken.bin", ContentFault::ServiceUnavailable, Site::Both);

  Reports reports = DownloadAll(*package, 10, /*retries=*/3);
  EXPECT_FALSE(reports.finished->succeeded);
  EXPECT_EQ(server->RequestCount("flaky.bin", Site::Both), 4u);   // three failures, then success
  EXPECT_EQ(server->RequestCount("broken.bin", Site::Both), 4u);  // one attempt and three retries
  // flaky.bin failed three times as well but is not reported: an error reaches OnError only once
  // the attempts are used up.
  ASSERT_EQ(reports.errors.size(), 1u);
  EXPECT_NE(reports.errors["broken.bin"].find("HTTP 503"), std::string::npos) << reports.errors["broken.bin"];
  ExpectNeverCached(*package, "broken.bin");
}

TEST_F(DownloadTest, CorruptedOrTruncatedFilesAreThatFilesErrorAndNeverUsed) {
  struct Case {
    ContentFault fault;
    // A piece of the error text that tells the two failures apart: damaged content is caught by
    // its hash, a cut transfer by the connection ending early.
    const char* expected;
  };
  const Case cases[] = {{ContentFault::Corrupt, "SHA-256 mismatch"}, {ContentFault::Truncate, "transfer closed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // The new launch allows DefaultPackage to be created again, and the emptied cache keeps
    // good.bin and the manifest of the previous round from being reused.
    Relaunch();
    fs::remove_all(cache);
    AddSource("bad.bin", RandomBytes(400 * 1024, 11));
    AddSource("good.bin", RandomBytes(1000, 12));
    Publish("v1");
    auto package = PreparedHostPackage();
    server->SetFault("bad.bin", c.fault);
    // One retry gives two attempts, one at each address. Both are faulty, so the file fails for
    // good with one request counted on each side.
    Reports reports = DownloadAll(*package, 10, /*retries=*/1);
    EXPECT_FALSE(reports.finished->succeeded);
    ASSERT_EQ(reports.errors.count("bad.bin"), 1u);
    EXPECT_NE(reports.errors["bad.bin"].find(c.expected), std::string::npos) << reports.errors["bad.bin"];
    EXPECT_EQ(server->RequestCount("bad.bin", Site::Main), 1u);
    EXPECT_EQ(server->RequestCount("bad.bin", Site::Fallback), 1u);
    ExpectNeverCached(*package, "bad.bin");
    // The next round sets another fault and again expects counts of exactly 1, so neither faults
    // nor counters may carry over.
    server->ClearFaults();
    server->ResetStats();
  }
}

TEST_F(DownloadTest, APublishedFileThatDiffersFromItsManifestIsRefused) {
  AddSource("a.bin", RandomBytes(2000, 13));
  Publish("v1");
  // Replaced after publishing, so the manifest and its signature remain valid and still announce
  // 2000 bytes.
  WriteFile(served / "a.bin", RandomBytes(2001, 14));  // longer than announced
  auto package = PreparedHostPackage();
  Reports reports = DownloadAll(*package, 10, 0);
  ASSERT_EQ(reports.errors.count("a.bin"), 1u);
  EXPECT_NE(reports.errors["a.bin"].find("size mismatch"), std::string::npos) << reports.errors["a.bin"];
  ExpectNeverCached(*package, "a.bin");
}

class StallTest : public DownloadTest {
 protected:
  /// Waits until the client has received `bytes`, so the stall clock starts from the last byte.
  static bool UntilReceived(const Downloader& downloader, std::uint64_t bytes) {
    // Measured on the real clock, because the fixture's own clock stands still until a test
    // advances it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (downloader.CurrentDownloadBytes() < bytes && std::chrono::steady_clock::now() < deadline) {
      AssetSystem::Poll();
      AssetSystem::Queue()->WaitFor(std::chrono::milliseconds(10));
    }
    return downloader.CurrentDownloadBytes() >= bytes;
  }
  // SetUp and Relaunch call this to start the asset system. SetUp runs after the whole object is
  // built, so the override and `manual` already exist.
  const Clock& clock() override { return manual; }
  ManualClock manual;
};

TEST_F(StallTest, AStalledTransferTimesOutAsThatFilesError) {
  AddSource("slow.bin", RandomBytes(512 * 1024, 15));
  AddSource("fast.bin", RandomBytes(1000, 16));
  Publish("v1");
  auto package = PreparedHostPackage();
  server->SetFault("slow.bin", ContentFault::Stall);

  Reports reports;
  auto downloader = package->CreateResourceDownloader(10, /*retries=*/0, /*timeoutSeconds=*/60);
  Watch(*downloader, reports);
  downloader->BeginDownload();
  // The server has stopped sending before the clock is moved, and the next wait makes sure the
  // client has taken in what was sent; otherwise late bytes could restart the stall time.
  ASSERT_TRUE(server->WaitForStalled(1, std::chrono::seconds(20)));
  // The stalled transfer got half the file; nothing more arrives however long we wait.
  ASSERT_TRUE(UntilReceived(*downloader, 256 * 1024 + 1000));
  // Steps to either side of the 60 s limit: after 59 s the download must still run, and 2 s more
  // make 61.
  manual.Advance(std::chrono::seconds(59));
  AssetSystem::Poll();
  EXPECT_FALSE(downloader->IsDone());
  manual.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(PollUntilDone(*downloader));
  EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
  ASSERT_EQ(reports.errors.count("slow.bin"), 1u);
  EXPECT_NE(reports.errors["slow.bin"].find("stalled"), std::string::npos) << reports.errors["slow.bin"];
  // fast.bin must not be drawn into the failure of the stalled file.
  EXPECT_EQ(reports.errors.size(), 1u);
  ExpectNeverCached(*package, "slow.bin");
}

TEST_F(StallTest, AStalledAttemptIsRetriedOnTheFallback) {
  AddSource("slow.bin", RandomBytes(512 * 1024, 17));
  Publish("v1");
  auto package = PreparedHostPackage();
  server->SetFault("slow.bin", ContentFault::Stall, Site::Main);
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
  downloader->BeginDownload();
  ASSERT_TRUE(server->WaitForStalled(1, std::chrono::seconds(20)));
  ASSERT_TRUE(UntilReceived(*downloader, 256 * 1024));
  // One second past the 60 s limit ends the attempt at the main address. The clock then stands
  // still again, so the retry cannot time out.
  manual.Advance(std::chrono::seconds(61));
  ASSERT_TRUE(PollUntilDone(*downloader));
  EXPECT_EQ(downloader->Status(), OperationStatus::Succeeded) << downloader->Error();
  EXPECT_EQ(server->RequestCount("slow.bin", Site::Fallback), 1u);
  EXPECT_TRUE(package->MissingFiles().empty());
}

// A server that sends a byte now and then never leaves a minute without data, yet would hold a
// file for ever: under 1 KiB/s over 30 s counts as stalled.
TEST_F(StallTest, ATrickleBelowTheMinimumRateCountsAsStalled) {
  struct Case {
    Site trickling;
    int retries;
    bool succeeds;  // on the fallback address
  };
  // In the first case three retries leave room to move to the healthy fallback. In the second
  // there is no retry, so the fallback is never asked and the stall becomes the file's error.
  for (const Case c : {Case{Site::Main, 3, true}, Case{Site::Both, 0, false}}) {
    SCOPED_TRACE(c.succeeds ? "the main address trickles" : "every address trickles");
    Relaunch();
    fs::remove_all(cache);
    AddSource("code.bin", RandomBytes(64 * 1024, 22));
    Publish("v1");
    auto package = PreparedHostPackage();
    // Each round checks the fallback count on its own, so requests of the previous round must not
    // remain.
    server->ResetStats();
    server->SetFault("code.bin", ContentFault::Trickle, c.trickling);
    Reports reports;
    auto downloader = package->CreateResourceDownloader(10, c.retries, 60);
    Watch(*downloader, reports);
    downloader->BeginDownload();
    // A few bytes show that data does trickle in, so the rate rule is tested and not a transfer
    // that never began.
    ASSERT_TRUE(UntilReceived(*downloader, 3));
    // 29 s stay inside the 30 s window and 31 s pass it. Both are below the 60 s limit for
    // silence, so only the minimum rate can end the transfer: 1 KiB/s over 30 s would be 30720
    // bytes, far more than arrived.
    manual.Advance(std::chrono::seconds(29));
    AssetSystem::Poll();
    EXPECT_FALSE(downloader->IsDone());
    manual.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(PollUntilDone(*downloader, std::chrono::seconds(10))) << "still on the trickling file";
    EXPECT_EQ(downloader->Status() == OperationStatus::Succeeded, c.succeeds) << downloader->Error();
    EXPECT_EQ(server->RequestCount("code.bin", Site::Fallback), c.succeeds ? 1u : 0u);
    if (c.succeeds) {
      EXPECT_TRUE(reports.errors.empty());
      EXPECT_TRUE(package->MissingFiles().empty());
    } else {
      ASSERT_EQ(reports.errors.count("code.bin"), 1u);
      EXPECT_NE(reports.errors["code.bin"].find("stalled"), std::string::npos) << reports.errors["code.bin"];
      EXPECT_NE(reports.errors["code.bin"].find("under 1024 bytes/s"), std::string::npos) << reports.errors["code.bin"];
      ExpectNeverCached(*package, "code.bin");
    }
    server->ClearFaults();
  }
}

class ManifestRefusalTest : public ContentFixture {
 protected:
  /// Initialises in host mode and tries to update to `version`; returns the update's error.
  std::string UpdateError(const std::string& version, std::optional<PublisherKey> publisher = std::nullopt) {
    // Can run once per launch, because creating DefaultPackage a second time throws; a test that
    // needs two calls relaunches in between. An update that succeeds fails the test here, before
    // the error text is looked at.
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    HostParameters parameters = Host();
    // Without a key given, the one from Host() stays, which matches what Publish signs with.
    if (publisher) parameters.publisherKey = publisher;
    auto init = package->InitializeAsync(parameters);
    EXPECT_TRUE(PollUntilDone(*init));
    // The version is passed straight in without asking the server for it, so a test can request
    // one that was never announced.
    auto update = package->UpdatePackageManifestAsync(version, 10);
    EXPECT_TRUE(PollUntilDone(*update));
    EXPECT_EQ(update->Status(), OperationStatus::Failed);
    // A refused manifest must leave nothing behind to work with: none is active, and creating a
    // downloader throws.
    EXPECT_EQ(package->ActiveManifest(), nullptr);
    EXPECT_THROW((void)package->CreateResourceDownloader(10, 3, 60), InvalidOperationError);
    return update->Error();
  }
};

TEST_F(ManifestRefusalTest, ATamperedManifestIsRefused) {
  AddSource("Code/HotUpdate.dll.bytes", RandomBytes(1000, 18));
  PublishedPackage published = Publish("v1");
  std::string text = ReadWholeFile(published.manifestPath);
  const std::string realHash = published.manifest.files[0].sha256;
  // The replacement is another well-formed SHA-256 in hex, as long as the first, so the manifest
  // stays readable and the signature is left to reveal the change.
  text.replace(text.find(realHash), realHash.size(), Sha256::Hex("evil code"));
  WriteFile(published.manifestPath, text);
  EXPECT_NE(UpdateError("v1").find("signature"), std::string::npos);
}

TEST_F(ManifestRefusalTest, ABadSignatureOrAnotherPublishersKeyIsRefused) {
  AddSource("a.bin", "a");
  Publish("v1");
  server->SetBadSignature(true);
  EXPECT_NE(UpdateError("v1").find("signature"), std::string::npos);
  server->SetBadSignature(false);
  // Besides allowing the package to be created again, this lets the second half fail for its own
  // reason: the server's signature is good once more, but the client expects another publisher.
  Relaunch();
  EXPECT_NE(UpdateError("v1", SigningKey::Generate().PublicKey()).find("signature"), std::string::npos);
}

TEST_F(ManifestRefusalTest, AProperlySignedEntryEscapingTheCacheIsRefused) {
  // Written by hand and signed with the fixture's key, so the signature is accepted and the
  // refusal has to come from the entry's name.
  Manifest evil;
  evil.packageName = "DefaultPackage";
  evil.version = "v1";
  // Size and hash fit the content "evil", which leaves the path as the only thing wrong with the
  // entry.
  evil.files.push_back(
      {"../../outside.so", 4, Sha256::Hex("evil"), "Assets/AssetPack/Code/HotUpdate.dll", AssetKind::Text});
  std::string text = WriteManifest(evil);
  WriteFile(served / ManifestFileName("DefaultPackage", "v1"), text);
  WriteFile(served / SignatureFileName("DefaultPackage", "v1"), key.Sign(text));
  EXPECT_NE(UpdateError("v1").find("leaves the package folder"), std::string::npos);
  // Files are kept under cache/files, so ../../outside.so would land beside the cache folder,
  // which is the place checked here.
  EXPECT_FALSE(fs::exists(cache / ".." / "outside.so"));
}

TEST_F(ManifestRefusalTest, AManifestOfAnotherVersionIsRefused) {
  AddSource("a.bin", "a");
  PublishedPackage published = Publish("v1");
  // A replayed old manifest served as if it were v2.
  fs::copy_file(published.manifestPath, served / ManifestFileName("DefaultPackage", "v2"));
  // The signature covers the manifest's bytes, not its file name, so it still verifies; the
  // version written inside, v1, is what gives the copy away.
  fs::copy_file(published.signaturePath, served / SignatureFileName("DefaultPackage", "v2"));
  EXPECT_NE(UpdateError("v2").find("not the one of"), std::string::npos);
}

TEST_F(ManifestRefusalTest, NoVersionOrAnUnreachableServerFailsTheSteps) {
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  // Calling a step too early throws at once, while a failure of the server, as below, is reported
  // through the operation's status.
  EXPECT_THROW((void)package->RequestPackageVersionAsync(false, 10), InvalidOperationError);
  auto init = package->InitializeAsync(Host());
  ASSERT_TRUE(PollUntilDone(*init));
  auto version = package->RequestPackageVersionAsync(true, 10);  // nothing published yet
  ASSERT_TRUE(PollUntilDone(*version));
  EXPECT_EQ(version->Status(), OperationStatus::Failed);
  EXPECT_NE(version->Error().find("HTTP 404"), std::string::npos) << version->Error();
  EXPECT_EQ(version->PackageVersion(), "");
  // Passes the failed request's version on, as a caller that skips the status check would; the
  // update must answer with an error of its own.
  auto update = package->UpdatePackageManifestAsync(version->PackageVersion(), 10);
  ASSERT_TRUE(PollUntilDone(*update));
  EXPECT_EQ(update->Status(), OperationStatus::Failed);
  EXPECT_EQ(update->Error(), "package version is empty");
}

TEST_F(ManifestRefusalTest, HostModeWithoutAPublisherKeyDoesNotInitialise) {
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  HostParameters parameters = Host();
  // The other parameters stay valid, so the missing key is the only reason to fail.
  parameters.publisherKey.reset();
  auto init = package->InitializeAsync(parameters);
  EXPECT_EQ(init->Status(), OperationStatus::Processing);  // completes in a poll, never inside the call
  ASSERT_TRUE(PollUntilDone(*init));
  EXPECT_EQ(init->Status(), OperationStatus::Failed);
  EXPECT_NE(init->Error().find("publisher key"), std::string::npos);
  // A package that failed to initialise still holds its name, so it cannot simply be created
  // again.
  EXPECT_THROW((void)AssetSystem::CreatePackage("DefaultPackage"), InvalidOperationError);
  EXPECT_THROW((void)AssetSystem::GetPackage("Other"), KeyNotFoundError);
}

}  // namespace
}  // namespace Korvel::Assets::Testing
