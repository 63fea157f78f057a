/*
 * Runs the same package workflow in offline, editor simulation, host and web mode and checks where
 * each takes its files from. Prepare brings a package through initialization, version request and
 * manifest update, and each mode differs in the parameters passed to it. ExpectAssetsLoad then
 * holds the checks shared by the modes that need no download. Damaged content is planted on disk
 * or at the development server to show that a load yields no asset then. The last test drives a
 * load through a coroutine instead of a polling helper.
 */
#include <gtest/gtest.h>

#include "ContentFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Task.h"

namespace Korvel::Assets::Testing {
namespace {

class LocalModesTest : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    // RandomBytes must give the same content for the same size and seed: the tests call it again
    // with 4096 and 21 to get the expected bytes.
    AddSource("Code/HotUpdate.dll.bytes", RandomBytes(4096, 21));
    AddSource("Prefabs/GameEntry.prefab", R"({"name":"GameEntry"})");
  }

  // Each step is polled to its end before the next starts, because the version that the request
  // answers is the input of the manifest update. The checks are EXPECT and not ASSERT, since
  // ASSERT needs a function returning void; after a failure the later steps still run.
  std::shared_ptr<Package> Prepare(InitializeParameters parameters, std::string* version = nullptr) {
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(std::move(parameters));
    EXPECT_TRUE(PollUntilDone(*init));
    EXPECT_EQ(init->Status(), OperationStatus::Succeeded) << init->Error();
    auto request = package->RequestPackageVersionAsync(false, 60);
    EXPECT_TRUE(PollUntilDone(*request));
    EXPECT_EQ(request->Status(), OperationStatus::Succeeded) << request->Error();
    if (version) *version = request->PackageVersion();
    auto update = package->UpdatePackageManifestAsync(request->PackageVersion(), 60);
    EXPECT_TRUE(PollUntilDone(*update));
    EXPECT_EQ(update->Status(), OperationStatus::Succeeded) << update->Error();
    return package;
  }

  // A failed ASSERT in here leaves this helper but not the calling test, which goes on with its
  // next line.
  void ExpectAssetsLoad(Package& package) {
    EXPECT_TRUE(package.MissingFiles().empty());
    EXPECT_EQ(package.CreateResourceDownloader(10, 3, 60)->TotalDownloadCount(), 0);
    auto code = package.LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
    ASSERT_TRUE(PollUntilDone(*code));
    ASSERT_NE(code->GetAsset(), nullptr) << code->Error();
    EXPECT_EQ(code->GetAsset()->Text(), RandomBytes(4096, 21));
    EXPECT_EQ(code->GetAsset()->Kind(), AssetKind::Text);
    auto entry = package.LoadAssetSync("Assets/AssetPack/Prefabs/GameEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Kind(), AssetKind::Template);
    EXPECT_EQ(entry->Text(), R"({"name":"GameEntry"})");
    // An unknown address is no exception: the asynchronous load ends as Failed with a null asset,
    // and the synchronous one returns null.
    auto missing = package.LoadAssetAsync("Assets/AssetPack/Code/Nothing.dll");
    ASSERT_TRUE(PollUntilDone(*missing));
    EXPECT_EQ(missing->Status(), OperationStatus::Failed);
    EXPECT_EQ(missing->GetAsset(), nullptr);
    EXPECT_EQ(package.LoadAssetSync("Assets/AssetPack/Prefabs/Nothing"), nullptr);
  }
};

TEST_F(LocalModesTest, OfflineModeLoadsFromTheBuiltInFolder) {
  const fs::path builtin = folder.Path() / "builtin";
  PublishPackage(source, builtin, "DefaultPackage", "b7", key);
  std::string version;
  auto package = Prepare(OfflineParameters{builtin, key.PublicKey()}, &version);
  EXPECT_EQ(version, "b7");
  EXPECT_EQ(package->Mode(), PlayMode::Offline);
  ExpectAssetsLoad(*package);
  // The fixture's server is there all along, so a count of zero shows that the whole run, version
  // request included, stayed on the local folder.
  EXPECT_EQ(server->Stats().requests, 0u);
}

TEST_F(LocalModesTest, OfflineModeRefusesABuiltInFileThatDiffersFromTheManifest) {
  const fs::path builtin = folder.Path() / "builtin";
  PublishPackage(source, builtin, "DefaultPackage", "b7", key);
  // Replaced after publishing, with the same length but another seed. The manifest still describes
  // the seed 21 content, so a comparison of sizes alone would not notice. Prepare still succeeds;
  // the mismatch comes up when the asset is loaded.
  WriteFile(builtin / "Code/HotUpdate.dll.bytes", RandomBytes(4096, 22));
  auto package = Prepare(OfflineParameters{builtin, key.PublicKey()});
  auto code = package->LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
  ASSERT_TRUE(PollUntilDone(*code));
  EXPECT_EQ(code->GetAsset(), nullptr);
  EXPECT_NE(code->Error().find("does not match the manifest"), std::string::npos) << code->Error();
}

TEST_F(LocalModesTest, EditorSimulationLoadsFromTheSourceFolder) {
  const SimulateBuildResult build = SimulateBuild("DefaultPackage", source);
  std::string version;
  auto package = Prepare(EditorSimulationParameters{build.packageRootDirectory}, &version);
  EXPECT_EQ(version, "Simulate");
  ExpectAssetsLoad(*package);
  // The developer's edits show at once, without publishing.
  AddSource("Code/HotUpdate.dll.bytes", "edited");
  // This address was already loaded above, so the new text shows that the file is read again and
  // not answered from the earlier load.
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/Code/HotUpdate.dll")->Text(), "edited");
  EXPECT_THROW((void)SimulateBuild("DefaultPackage", folder.Path() / "nowhere"), ArgumentError);
}

TEST_F(LocalModesTest, HostModeTakesBuiltInFilesAndDownloadsOnlyTheRest) {
  const fs::path builtin = folder.Path() / "builtin";
  // Extra.dll.bytes is added between the two publications, so the built-in folder holds v1 without
  // it while the server offers v2 with it. The unchanged files count as present, which leaves
  // exactly one missing.
  PublishPackage(source, builtin, "DefaultPackage", "v1", key);
  AddSource("Code/Extra.dll.bytes", RandomBytes(777, 23));
  Publish("v2");
  auto package = Prepare(HostParameters{builtin, cache, remote, key.PublicKey()});
  ASSERT_EQ(package->MissingFiles().size(), 1u);
  EXPECT_EQ(package->MissingFiles()[0].name, "Code/Extra.dll.bytes");
}

TEST_F(LocalModesTest, WebModeFetchesEachAssetWhenLoaded) {
  Publish("w1");
  auto package = Prepare(WebParameters{"", remote, key.PublicKey()});
  // Nothing is missing although no file has been fetched yet: in this mode the content comes with
  // the load itself, not from a download beforehand.
  EXPECT_TRUE(package->MissingFiles().empty());
  auto code = package->LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
  ASSERT_TRUE(PollUntilDone(*code));
  ASSERT_NE(code->GetAsset(), nullptr) << code->Error();
  EXPECT_EQ(code->GetAsset()->Text(), RandomBytes(4096, 21));
  // Set after a good load of the same address, so the null result below also shows that the second
  // load fetched again.
  server->SetFault("Code/HotUpdate.dll.bytes", DevServer::ContentFault::Corrupt);
  auto corrupt = package->LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
  ASSERT_TRUE(PollUntilDone(*corrupt));
  EXPECT_EQ(corrupt->GetAsset(), nullptr);
}

TEST_F(LocalModesTest, WebModeSynchronousLoadsFetchAndVerifyWhileTheCallerWaits) {
  Publish("w2");
  auto package = Prepare(WebParameters{"", remote, key.PublicKey()});
  auto entry = package->LoadAssetSync("Assets/AssetPack/Prefabs/GameEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Text(), R"({"name":"GameEntry"})");
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/Prefabs/Nothing"), nullptr);
  server->SetFault("Prefabs/GameEntry.prefab", DevServer::ContentFault::Corrupt);
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/Prefabs/GameEntry"), nullptr) << "never unverified bytes";
}

// The operations can be awaited by a coroutine, which resumes inside the poll that completes them.
Task<std::string> LoadText(std::shared_ptr<Package> package, std::string address) {
  // Package and address are taken by value because the coroutine outlives the call that starts it;
  // references could dangle once it is suspended.
  auto handle = package->LoadAssetAsync(address);
  co_await *handle;
  // The marker keeps a failed load apart from an asset whose text is empty.
  co_return handle->GetAsset() ? handle->GetAsset()->Text() : std::string("<none>");
}

TEST_F(LocalModesTest, ACoroutineAwaitsAnOperation) {
  auto package = Prepare(EditorSimulationParameters{SimulateBuild("DefaultPackage", source).packageRootDirectory});
  Task<std::string> task = LoadText(package, "Assets/AssetPack/Prefabs/GameEntry");
  // The load cannot finish inside the call that starts it, so the task stays suspended until the
  // loop below polls.
  EXPECT_FALSE(task.IsReady());
  // The limit turns a completion that never arrives into a failed assertion instead of an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!task.IsReady() && std::chrono::steady_clock::now() < deadline) {
    AssetSystem::Poll();
    // The wait is bounded at 20 milliseconds, so the loop gets back to the deadline and to the
    // next Poll even if nothing is queued.
    AssetSystem::Queue()->WaitFor(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(task.IsReady());
  EXPECT_EQ(task.Result(), R"({"name":"GameEntry"})");
}

}  // namespace
}  // namespace Korvel::Assets::Testing
