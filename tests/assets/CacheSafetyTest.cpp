// What the update and the cache refuse or repair: an older manifest offered again, a cached file
// damaged on the device, links planted inside the cache folder, records that do not read, what
// killed runs left behind, another process on the same folder, and the modes of what it creates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "ContentFixture.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets::Testing {
namespace {

using DevServer::Site;

class CacheSafetyTest : public ContentFixture {
 protected:
  /// Prepares the served version in host mode and downloads what is missing; true on success.
  bool Install() {
    Relaunch();
    auto package = PreparedHostPackage();
    if (package->ActiveManifest() == nullptr) return false;
    auto downloader = package->CreateResourceDownloader(10, 0, 10);
    downloader->BeginDownload();
    return PollUntilDone(*downloader) && downloader->Status() == OperationStatus::Succeeded;
  }

  /// Tries to bring a new launch's manifest to the served version; the update's status and error.
  std::pair<OperationStatus, std::string> Update(std::shared_ptr<Package>* out = nullptr) {
    Relaunch();
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(Host());
    EXPECT_TRUE(PollUntilDone(*init));
    auto version = package->RequestPackageVersionAsync(false, 10);
    EXPECT_TRUE(PollUntilDone(*version));
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 10);
    EXPECT_TRUE(PollUntilDone(*manifest));
    if (out != nullptr) *out = package;
    return {manifest->Status(), manifest->Error()};
  }

  /// The server names `version` again, as a hostile or stale server would.
  void ServeVersion(const std::string& version) { WriteFile(served / VersionFileName("DefaultPackage"), version); }

  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(CacheSafetyTest, AnOlderSignedManifestIsRefusedWhetherKeptOrFetched) {
  for (bool keptInCache : {true, false}) {
    SCOPED_TRACE(keptInCache ? "v1 kept in the cache" : "v1 fetched from the server");
    fs::remove_all(cache);
    AddSource("Code/Game.dll.bytes", "the old code");
    Publish("v1");
    ASSERT_TRUE(Install());
    AddSource("Code/Game.dll.bytes", "the new code");
    Publish("v2");
    ASSERT_TRUE(Install());

    if (!keptInCache) fs::remove(cache / "manifests" / ManifestFileName("DefaultPackage", "v1"));
    ServeVersion("v1");
    std::shared_ptr<Package> package;
    auto [status, error] = Update(&package);
    EXPECT_EQ(status, OperationStatus::Failed);
    EXPECT_NE(error.find("older than the installed"), std::string::npos) << error;
    EXPECT_EQ(package->ActiveManifest(), nullptr);

    // The installed version still updates as before.
    ServeVersion("v2");
    EXPECT_EQ(Update().first, OperationStatus::Succeeded);
  }
}

TEST_F(CacheSafetyTest, ADamagedCachedFileIsEvictedWhenReadAndDownloadedByTheNextUpdate) {
  AddSource("Code/Game.dll.bytes", RandomBytes(20000, 1));
  AddSource("Code/Other.dll.bytes", RandomBytes(3000, 2));
  Publish("v1");
  ASSERT_TRUE(Install());
  const fs::path damaged = cache / "files" / "Code" / "Game.dll.bytes";
  std::string bytes = ReadWholeFile(damaged);
  bytes[bytes.size() / 2] ^= 0x01;  // one byte changed, the size kept
  WriteFile(damaged, bytes);

  // The start does not read every file back: the update still counts it present...
  Relaunch();
  auto package = PreparedHostPackage();
  EXPECT_TRUE(package->MissingFiles().empty());
  // ...the load checks it, refuses it and drops it from the cache.
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/Code/Game.dll"), nullptr);
  auto handle = package->LoadAssetAsync("Assets/AssetPack/Code/Game.dll");
  ASSERT_TRUE(PollUntilDone(*handle));
  EXPECT_EQ(handle->Status(), OperationStatus::Failed);
  EXPECT_FALSE(fs::exists(damaged));
  ASSERT_NE(package->LoadAssetSync("Assets/AssetPack/Code/Other.dll"), nullptr);

  // The next launch's update finds it missing, fetches it and the game's code loads again.
  Relaunch();
  package = PreparedHostPackage();
  ASSERT_EQ(package->MissingFiles().size(), 1u);
  EXPECT_EQ(package->MissingFiles()[0].name, "Code/Game.dll.bytes");
  server->ResetStats();
  ASSERT_TRUE(Install());
  EXPECT_EQ(server->RequestCount("Code/Game.dll.bytes", Site::Main), 1u);
  Relaunch();
  package = PreparedHostPackage();
  EXPECT_TRUE(package->MissingFiles().empty());
  auto loaded = package->LoadAssetSync("Assets/AssetPack/Code/Game.dll");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Text(), RandomBytes(20000, 1));
}

// What the start-up is about to read is checked first, so that the same start-up's update can
// fetch a damaged copy again before anything loads it.
TEST_F(CacheSafetyTest, DamagedFilesAStartUpNamesAreDroppedBeforeTheUpdateCountsThem) {
  AddSource("Code/Game.dll.bytes", RandomBytes(20000, 1));
  AddSource("Code/Fine.dll.bytes", RandomBytes(3000, 2));
  AddSource("Code/Unnamed.dll.bytes", RandomBytes(3000, 3));
  Publish("v1");
  ASSERT_TRUE(Install());
  for (const char* name : {"Game.dll.bytes", "Unnamed.dll.bytes"}) {
    const fs::path file = cache / "files" / "Code" / name;
    std::string bytes = ReadWholeFile(file);
    bytes[bytes.size() / 3] ^= 0x01;  // one byte changed, the size kept
    WriteFile(file, bytes);
  }

  Relaunch();
  auto package = PreparedHostPackage();
  const std::vector<ManifestEntry> dropped =
      package->DropDamagedFiles({"Assets/AssetPack/Code/Game.dll", "Assets/AssetPack/Code/Fine.dll",
                                 "Assets/AssetPack/Code/NotInThePackage.dll"});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].name, "Code/Game.dll.bytes");
  EXPECT_FALSE(fs::exists(cache / "files" / "Code" / "Game.dll.bytes"));
  // Only the named files are read: the other damaged one is found when it is loaded.
  const std::vector<ManifestEntry> missing = package->MissingFiles();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].name, "Code/Game.dll.bytes");

  auto downloader = package->CreateResourceDownloader(10, 0, 10);
  downloader->BeginDownload();
  ASSERT_TRUE(PollUntilDone(*downloader));
  ASSERT_EQ(downloader->Status(), OperationStatus::Succeeded) << downloader->Error();
  auto loaded = package->LoadAssetSync("Assets/AssetPack/Code/Game.dll");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Text(), RandomBytes(20000, 1));
  EXPECT_TRUE(package->DropDamagedFiles({"Assets/AssetPack/Code/Game.dll", "Assets/AssetPack/Code/Fine.dll"}).empty());
}

TEST_F(CacheSafetyTest, LinksInsideTheCacheAreNeverFollowed) {
  // A link where the cache keeps a folder, pointing at a folder outside.
  for (const char* planted : {"files/Code", "files", "manifests", "tmp"}) {
    SCOPED_TRACE(planted);
    fs::remove_all(cache);
    const fs::path outside = folder.Path() / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_directories((cache / planted).parent_path());
    fs::create_directory_symlink(outside, cache / planted);

    AddSource("Code/Game.dll.bytes", RandomBytes(5000, 3));
    Publish("v1");
    ASSERT_TRUE(Install());
    EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
    EXPECT_FALSE(fs::is_symlink(cache / planted));
    Relaunch();
    auto package = PreparedHostPackage();
    EXPECT_TRUE(package->MissingFiles().empty());
    EXPECT_NE(package->LoadAssetSync("Assets/AssetPack/Code/Game.dll"), nullptr);
  }
}

TEST_F(CacheSafetyTest, ALinkInPlaceOfACachedFileIsNotReadThrough) {
  AddSource("Code/Game.dll.bytes", RandomBytes(5000, 4));
  Publish("v1");
  ASSERT_TRUE(Install());
  const fs::path cached = cache / "files" / "Code" / "Game.dll.bytes";
  const fs::path elsewhere = folder.Path() / "elsewhere.bin";
  fs::copy_file(cached, elsewhere);
  fs::remove(cached);
  fs::create_symlink(elsewhere, cached);
  Relaunch();
  auto package = PreparedHostPackage();
  ASSERT_EQ(package->MissingFiles().size(), 1u);
  ASSERT_TRUE(Install());
  EXPECT_FALSE(fs::is_symlink(cached));
  EXPECT_EQ(ReadWholeFile(elsewhere), RandomBytes(5000, 4));
}

TEST_F(CacheSafetyTest, WhatTheCacheCreatesIsPrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(cache);
    const mode_t previous = ::umask(mask);
    AddSource("Code/Game.dll.bytes", RandomBytes(5000, 5));
    Publish("v1");
    const bool installed = Install();
    ::umask(previous);
    ASSERT_TRUE(installed);
    for (const fs::path& path :
         {cache, cache / "files", cache / "files" / "Code", cache / "manifests", cache / "tmp"}) {
      EXPECT_EQ(ModeOf(path), 0700u) << path;
    }
    for (const fs::path& path : {cache / "files" / "Code" / "Game.dll.bytes", cache / "index",
                                 cache / "manifests" / ManifestFileName("DefaultPackage", "v1"),
                                 cache / "manifests" / SignatureFileName("DefaultPackage", "v1")}) {
      EXPECT_EQ(ModeOf(path), 0600u) << path;
    }
  }
}

TEST_F(CacheSafetyTest, TheInstalledSequenceWithOtherContentIsRefused) {
  AddSource("Code/Game.dll.bytes", "code one");
  PublishPackage(source, served, "DefaultPackage", "v5", key, {}, 5);
  ASSERT_TRUE(Install());

  // Another publication under the same sequence, named differently or alike, as a second
  // publisher's folder copied over the served one gives it (the packer refuses to make one).
  int publishers = 0;
  auto publishElsewhereAndCopy = [&](const std::string& version) {
    const fs::path elsewhere = folder.Path() / ("publisher-" + std::to_string(++publishers));
    PublishPackage(source, elsewhere, "DefaultPackage", version, key, {}, 5);
    fs::copy(elsewhere, served, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  };
  AddSource("Code/Game.dll.bytes", "code two");
  publishElsewhereAndCopy("v5b");
  auto [status, error] = Update();
  EXPECT_EQ(status, OperationStatus::Failed);
  EXPECT_NE(error.find("but other content"), std::string::npos) << error;
  publishElsewhereAndCopy("v5");
  fs::remove(cache / "manifests" / ManifestFileName("DefaultPackage", "v5"));
  std::tie(status, error) = Update();
  EXPECT_EQ(status, OperationStatus::Failed);
  EXPECT_NE(error.find("but other content"), std::string::npos) << error;

  PublishPackage(source, served, "DefaultPackage", "v6", key, {}, 6);
  EXPECT_EQ(Update().first, OperationStatus::Succeeded);
}

TEST_F(CacheSafetyTest, UnsequencedManifestsUpdateAsBeforeUntilASequencedOneIsInstalled) {
  // As an older korvel-pack wrote them: no sequence in the signed bytes.
  auto publishUnsequenced = [&](const std::string& version) {
    PublishedPackage published = Publish(version);
    published.manifest.sequence = 0;
    const std::string text = WriteManifest(published.manifest);
    WriteFile(published.manifestPath, text);
    WriteFile(published.signaturePath, key.Sign(text));
  };
  AddSource("a.bin", "one");
  publishUnsequenced("v1");
  ASSERT_TRUE(Install());
  AddSource("a.bin", "two");
  publishUnsequenced("v2");
  ASSERT_TRUE(Install());
  AddSource("a.bin", "three");
  Publish("v3");
  ASSERT_TRUE(Install());
  AddSource("a.bin", "four");
  publishUnsequenced("v4");
  auto [status, error] = Update();
  EXPECT_EQ(status, OperationStatus::Failed);
  EXPECT_NE(error.find("(sequence 0) is older than the installed v3"), std::string::npos) << error;
}

TEST_F(CacheSafetyTest, PublicationsIntoOneFolderAlwaysGrowTheirSequence) {
  AddSource("a.bin", "a");
  const PublishedPackage first = Publish("v1");
  const PublishedPackage second = Publish("v2");  // most likely within the same second
  EXPECT_TRUE(first.sequenceDerived);
  EXPECT_GE(first.manifest.sequence, 1767225600u);  // Unix seconds of this era
  EXPECT_GT(second.manifest.sequence, first.manifest.sequence);
  EXPECT_EQ(PublishedSequence(served, "DefaultPackage"), second.manifest.sequence);
  EXPECT_EQ(DeriveSequence(served, "DefaultPackage", 5), second.manifest.sequence + 1);
  EXPECT_EQ(DeriveSequence(folder.Path() / "nothing", "DefaultPackage", 5), 5u);

  EXPECT_THROW(PublishPackage(source, served, "DefaultPackage", "v3", key, {}, second.manifest.sequence - 1),
               ArgumentError);
  EXPECT_THROW(PublishPackage(source, folder.Path() / "new", "DefaultPackage", "v3", key, {}, 0), ArgumentError);
  // The published sequence again: only for that very publication, which is left as it is.
  EXPECT_THROW(PublishPackage(source, served, "DefaultPackage", "v3", key, {}, second.manifest.sequence),
               ArgumentError);
  const PublishedPackage given =
      PublishPackage(source, served, "DefaultPackage", "v2", key, {}, second.manifest.sequence);
  EXPECT_FALSE(given.sequenceDerived);
  EXPECT_TRUE(given.unchanged);
  EXPECT_EQ(given.manifest.sequence, second.manifest.sequence);
}

TEST_F(CacheSafetyTest, AnOlderVersionPublishedAgainUnderANewerSequenceIsTaken) {
  AddSource("a.bin", "first content");
  Publish("first");
  ASSERT_TRUE(Install());
  AddSource("a.bin", "second content");
  Publish("second");
  ASSERT_TRUE(Install());
  // The publisher goes back to the first content on purpose: a new publication, a new sequence.
  AddSource("a.bin", "first content");
  const PublishedPackage again = Publish("first");
  ASSERT_TRUE(Install());
  std::shared_ptr<Package> package;
  ASSERT_EQ(Update(&package).first, OperationStatus::Succeeded);
  EXPECT_EQ(package->ActiveManifest()->sequence, again.manifest.sequence);
  EXPECT_EQ(package->LoadAssetSync("Assets/AssetPack/a")->Text(), "first content");
}

const std::string kHash(64, 'a');

TEST(CacheRecordTest, AnInstalledRecordReadsOnlyAsOneWholeLine) {
  const std::optional<InstalledManifest> read = ParseInstalledRecord("1798372800 " + kHash + " v1.2-b_3\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (InstalledManifest{1798372800, "v1.2-b_3", kHash}));
  EXPECT_EQ(ParseInstalledRecord("18446744073709551615 " + kHash + " v\n")->sequence, 18446744073709551615u);
  for (const std::string& text : std::vector<std::string>{
           "-1 " + kHash + " v1\n",                    // read as the highest sequence by a lax reader
           "18446744073709551616 " + kHash + " v1\n",  // beyond 64 bits
           "+5 " + kHash + " v1\n", " 5 " + kHash + " v1\n", "5x " + kHash + " v1\n", "0x5 " + kHash + " v1\n",
           "5 " + kHash + " v1",                      // cut short
           "5 " + kHash + " v1\n\n", "5 " + kHash + " v1\nmore\n", "5 " + kHash + " v1 v2\n",
           "5  " + kHash + " v1\n", "5 " + kHash + "  v1\n", "5\t" + kHash + " v1\n",
           "5 " + std::string(64, 'A') + " v1\n", "5 " + kHash.substr(1) + " v1\n", "5 " + kHash + " ../v1\n",
           "5 " + kHash + " \n", "5 " + kHash + "\n", "", "\n"}) {
    EXPECT_EQ(ParseInstalledRecord(text), std::nullopt) << text;
  }
}

TEST(CacheRecordTest, IndexLinesAreReadOnlyWhole) {
  const std::string text = kHash + " 10 a.bin\n" +              // kept
                           kHash + " 11 dropped.bin\n- - dropped.bin\n" +
                           "xyz 12 short-hash.bin\n" + std::string(64, 'F') + " 13 upper.bin\n" +
                           kHash + " -14 negative.bin\n" + kHash + " +15 plus.bin\n" +
                           kHash + " 18446744073709551616 huge.bin\n" + kHash + " 16 ../escape.bin\n" +
                           kHash + " 17 b.bin\n" +              // kept
                           kHash + " 18 cut.bin";                // no newline: cut short by a crash
  std::size_t unreadable = 0;
  const auto index = ParseCacheIndex(text, &unreadable);
  EXPECT_EQ(index, (std::unordered_map<std::string, CacheRecord>{{"a.bin", {kHash, 10}}, {"b.bin", {kHash, 17}}}));
  EXPECT_EQ(unreadable, 7u);
}

// The cache's record of thousands of files: what is recorded, dropped and recorded again with
// other content reads the same after the cache is opened again (and its index compacted).
TEST(CacheRecordTest, ManyRecordsSurviveDropsNewContentAndReopening) {
  TemporaryFolder folder;
  const fs::path root = folder.Path() / "cache";
  std::vector<ManifestEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    ManifestEntry entry;
    entry.name = (i % 2 == 0 ? "Code/f" : "f") + std::to_string(i) + ".bin";
    entry.size = static_cast<std::uint64_t>(i % 7);
    entry.sha256 = Sha256::Hex(entry.name);
    entry.address = "Assets/AssetPack/" + entry.name;
    entries.push_back(entry);
  }
  auto all = [&] {
    std::vector<std::uint32_t> positions(entries.size());
    for (std::uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
    return positions;
  };
  std::vector<std::uint32_t> expectedLacking;
  {
    Cache cache(root);
    EXPECT_EQ(cache.Lacking(entries, all()), all());
    for (const ManifestEntry& entry : entries) {
      WriteFile(root / "files" / entry.name, std::string(entry.size, 'x'));
      cache.Record(entry);
    }
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (i % 3 == 0) cache.Evict(entries[i]);
      if (i % 3 == 1) {
        cache.Record(entries[i]);
        entries[i].sha256 = Sha256::Hex("other content of " + entries[i].name);  // published anew
      }
      if (i % 3 != 2) expectedLacking.push_back(i);
    }
    EXPECT_EQ(cache.Lacking(entries, all()), expectedLacking);
  }
  for (int reopening = 0; reopening < 2; ++reopening) {
    SCOPED_TRACE(reopening);
    Cache cache(root);
    EXPECT_EQ(cache.Lacking(entries, all()), expectedLacking);
    EXPECT_FALSE(cache.Has(entries[0]));
    EXPECT_FALSE(cache.Has(entries[1]));
    EXPECT_TRUE(cache.Has(entries[2]));
    const std::vector<std::uint32_t> some = {1, 2, 5, 2999};
    EXPECT_EQ(cache.Lacking(entries, some), (std::vector<std::uint32_t>{1}));
  }
  // The lines of drops and of records made again were compacted away: one per file recorded.
  const std::string index = ReadWholeFile(root / "index");
  EXPECT_EQ(static_cast<std::size_t>(std::count(index.begin(), index.end(), '\n')), 2000u);
}

TEST_F(CacheSafetyTest, AnUnreadableInstalledRecordIsReportedAndTheNextManifestRewritesIt) {
  std::vector<std::string> warnings;
  AssetSystem::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
  const fs::path record = cache / "manifests" / "DefaultPackage.installed";
  std::uint64_t sequence = 10;
  for (const std::string& damaged : {std::string("-1 ") + kHash + " v1\n", std::string("9 ") + kHash + " v1 extra\n",
                                     std::string("garbage")}) {
    SCOPED_TRACE(damaged);
    fs::remove_all(cache);
    warnings.clear();
    AddSource("a.bin", "one");
    PublishPackage(source, served, "DefaultPackage", "v1", key, {}, ++sequence);
    ASSERT_TRUE(Install());
    WriteFile(record, damaged);

    AddSource("a.bin", "two");
    PublishPackage(source, served, "DefaultPackage", "v2", key, {}, ++sequence);
    auto [status, error] = Update();
    EXPECT_EQ(status, OperationStatus::Succeeded) << error;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("DefaultPackage.installed, cannot be read"), std::string::npos) << warnings[0];
    const std::optional<InstalledManifest> rewritten = ParseInstalledRecord(ReadWholeFile(record));
    ASSERT_TRUE(rewritten.has_value()) << ReadWholeFile(record);
    EXPECT_EQ(rewritten->sequence, sequence);
    EXPECT_EQ(rewritten->version, "v2");
    EXPECT_EQ(Update().first, OperationStatus::Succeeded);
    EXPECT_EQ(warnings.size(), 1u) << "the rewritten record reads";
  }
  AssetSystem::SetWarningHandler(nullptr);
}

TEST_F(CacheSafetyTest, TemporaryFilesOfKilledRunsGoWhenTheCacheOpens) {
  AddSource("a.bin", "one");
  Publish("v1");
  ASSERT_TRUE(Install());
  Relaunch();
  const std::vector<fs::path> leftovers = {
      cache / "manifests" / (ManifestFileName("DefaultPackage", "v2") + ".tmp-4242"),
      cache / "manifests" / "DefaultPackage.installed.tmp-17", cache / "index.tmp-99", cache / "tmp" / "4242-0.part"};
  const std::vector<fs::path> kept = {cache / "manifests" / "notes.tmp-draft", cache / "manifests" / "x.tmp-",
                                      cache / "manifests" / ManifestFileName("DefaultPackage", "v1"), cache / "index"};
  for (const fs::path& path : leftovers) WriteFile(path, "half a manifest");
  for (const fs::path& path : {kept[0], kept[1]}) WriteFile(path, "not the cache's");
  { Cache opened(cache); }
  for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(CacheSafetyTest, ACacheFolderInUseByAnotherProcessIsRefusedAndLeftAsItIs) {
  fs::create_directories(cache / "tmp");
  const fs::path inFlight = cache / "tmp" / "777-0.part";
  WriteFile(inFlight, "another process is writing this");
  {
    // -o: flock alone holds the lock, so the lock goes when the test kills it.
    Korvel::Testing::ChildProcess other(
        {"/usr/bin/flock", "-o", cache.string(), "/bin/sh", "-c", "echo locked; exec cat"});
    ASSERT_TRUE(other.WaitFor("locked", std::chrono::seconds(20))) << other.Output();
    try {
      Cache refused(cache);
      ADD_FAILURE() << "opened a cache that another process has open";
    } catch (const GeneralError& error) {
      EXPECT_NE(std::string(error.what()).find("in use by another process"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::exists(inFlight));
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(Host());
    ASSERT_TRUE(PollUntilDone(*init));
    EXPECT_EQ(init->Status(), OperationStatus::Failed);
    EXPECT_NE(init->Error().find("in use by another process"), std::string::npos) << init->Error();
    EXPECT_TRUE(fs::exists(inFlight));
  }
  // Once the other process is gone the folder is this one's, leftovers and all.
  { Cache mine(cache); }
  EXPECT_FALSE(fs::exists(inFlight));
}

TEST_F(CacheSafetyTest, CachesOfOneProcessOnOneFolderShareItAndKeepEachOthersFiles) {
  const ManifestEntry entry{"a.bin", 4, Sha256::Hex("abcd"), "Assets/AssetPack/a", AssetKind::Text};
  Cache first(cache);
  auto sink = first.CreateSink(entry);
  ASSERT_EQ(sink->Begin(), "");
  ASSERT_EQ(sink->Write("ab", 2), "");
  Cache second(cache);  // must not take the first one's attempt for a leftover
  ASSERT_EQ(sink->Write("cd", 2), "");
  EXPECT_EQ(sink->Finish(), "");
  EXPECT_TRUE(first.Has(entry));
  EXPECT_EQ(first.Read(entry), "abcd");
}

}  // namespace
}  // namespace Korvel::Assets::Testing
