// The korvel-pack program as a publisher runs it: what a build leaves in its output folder when it
// succeeds, when it fails and when it is refused, the sequences it gives, and its key pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "korvel/assets/Cache.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"

namespace Korvel::Assets::Testing {
namespace {

namespace fs = std::filesystem;
using Korvel::Testing::ChildProcess;
using namespace std::chrono_literals;

// Missing parent folders are made on the way, and a file already there is cut to nothing first, so
// a test changes a source file by writing it again.
void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `exit` stays empty when waiting for the program yields no status. An empty optional equals no
// number, so a comparison with 0 and one with 1 both fail then, and a refusal expected with status
// 1 can't be mistaken for a program that never ended.
struct Outcome {
  std::optional<int> exit;
  std::string output;
};

// Each test works below a random folder of its own. `SetUp` makes a key pair and the `state`
// folder but neither `source` nor `output`: `WriteFile` creates the first, and a build the second,
// which lets a test check that a refused build leaves no output folder.
class PackProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root = fs::temp_directory_path() / ("korvel-pack-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root / "state");
    source = root / "source";
    output = root / "cdn";
    key = root / "publisher.pem";
    // A fatal failure here makes GoogleTest pass over the test body, so no test goes on to build
    // with a key that was not written. The `state` folder has to exist before this line, as `Run`
    // points the program at it.
    ASSERT_EQ(Run({"keygen", "--private-key", key.string(), "--public-key", (root / "publisher.pub").string()}).exit,
              0);
  }
  void TearDown() override {
    // The overload taking an error code reports a failed removal there instead of throwing, so
    // leftovers in the temporary folder don't fail a test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  /// Runs korvel-pack with `args`; its machine-wide record lives in this test's folder.
  Outcome Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVEL_PACK};
    argv.insert(argv.end(), args.begin(), args.end());
    // Without a state folder of its own, a run would share its record of sequences with other
    // tests and with the user's own builds: the huge sequence that one test gives would lift the
    // defaults of them all.
    ChildProcess program(argv, {{"XDG_STATE_HOME", (root / "state").string()}});
    Outcome outcome;
    outcome.exit = program.Wait(60s);
    outcome.output = program.Output();
    return outcome;
  }

  // `--version` is passed in each case, so a test of the version chosen by default has to call
  // `Run` itself. `extra` goes last and carries options such as `--sequence`; without that one the
  // program picks the sequence.
  Outcome Build(const fs::path& from, const fs::path& into, const std::string& version,
                std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--source",   from.string(), "--output", into.string(),
                                     "--key", key.string(), "--version",   version};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  /// The manifest that `folder` announces now.
  static Manifest Announced(const fs::path& folder) {
    // Follows the two steps of a lookup: the version file holds the current version, and that
    // version gives the name of the manifest. Other manifests in the folder don't count, however
    // new they are.
    const std::string version = ReadVersionText(ReadWholeFile(folder / VersionFileName("DefaultPackage")));
    return ReadManifest(ReadWholeFile(folder / ManifestFileName("DefaultPackage", version)));
  }

  /// Every file `manifest` names, as a device fetches it from `folder`, is there with its content.
  static void ExpectWhole(const fs::path& folder, const Manifest& manifest) {
    for (const ManifestEntry& entry : manifest.files) {
      const fs::path file = folder / fs::path(entry.name);
      // ASSERT returns from this helper only: after a missing file the rest of this manifest goes
      // unchecked, while the calling test carries on, already marked as failed.
      ASSERT_TRUE(fs::is_regular_file(file)) << manifest.version << ": " << entry.name;
      EXPECT_EQ(Sha256::HexOfFile(file), entry.sha256) << manifest.version << ": " << entry.name;
    }
  }

  /// Every path below `folder`, relative to it.
  static std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    // Folders are listed as well as files. A missing `folder` sets `error` and gives an empty set.
    // Links to folders are not followed, so such a link shows as one name and nothing behind it is
    // listed.
    for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
      names.insert(item.path().lexically_relative(folder).generic_string());
    }
    return names;
  }

  fs::path root, source, output, key;
};

// A device reads the manifest first and the files afterwards, so a newer publication must leave
// the files of the one before in place. The test holds on to the older manifest and checks it
// against the folder after the next build: v1 after v2, then v2 after v3.
TEST_F(PackProgramTest, APublicationReplacesNoFileTheLivePackageNames) {
  WriteFile(source / "Code" / "Game.dll.bytes", "the code of v1");
  WriteFile(source / "Prefabs" / "GameEntry.prefab", "{}");
  WriteFile(source / "a.bin", "kept as it is");
  ASSERT_EQ(Build(source, output, "v1").exit, 0);
  const Manifest v1 = Announced(output);

  // A device has taken v1's manifest and is fetching its files while v2 and then v3 appear.
  WriteFile(source / "Code" / "Game.dll.bytes", "the code of v2, longer");
  WriteFile(source / "b.bin", "new in v2");
  ASSERT_EQ(Build(source, output, "v2").exit, 0);
  const Manifest v2 = Announced(output);
  EXPECT_EQ(v2.version, "v2");
  ExpectWhole(output, v1);
  ExpectWhole(output, v2);
  // The address is the path below the source under `Assets/AssetPack/`, less its last extension:
  // `Code/Game.dll.bytes` becomes `Code/Game.dll`, and `a.bin` becomes `a`.
  const ManifestEntry* code = v2.FindByAddress("Assets/AssetPack/Code/Game.dll");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->sha256, Sha256::Hex("the code of v2, longer"));
  // Whole entries are compared here, not just hashes, so `a.bin` must also keep the name it is
  // fetched by from v1 to v2.
  EXPECT_EQ(*v2.FindByAddress("Assets/AssetPack/a"), *v1.FindByAddress("Assets/AssetPack/a"))
      << "an unchanged file moves";

  WriteFile(source / "Code" / "Game.dll.bytes", "the code of v3");
  ASSERT_EQ(Build(source, output, "v3").exit, 0);
  const Manifest v3 = Announced(output);
  ExpectWhole(output, v2);
  ExpectWhole(output, v3);
  EXPECT_EQ(v3.FindByAddress("Assets/AssetPack/Code/Game.dll")->sha256, Sha256::Hex("the code of v3"));
  for (const std::string& name : Listing(output)) EXPECT_NE(name.front(), '.') << "left behind: " << name;
}

// A shell script publishes v1 and then v2 on a series of tiny disks and copies out what each disk
// holds. The checks then run on those copies: either v2 is live and whole, or v1 is live and the
// folder holds exactly what v1 put there.
TEST_F(PackProgramTest, ADiskFillingUpAtAnyStepOfABuildLeavesThePublishedPackageAsItWas) {
  // Making a mount namespace takes rights that many machines don't give a test, so a trial run
  // with a harmless command decides whether to skip.
  if (ChildProcess({"/usr/bin/unshare", "-m", "/bin/true"}).Wait(20s) != 0) {
    GTEST_SKIP() << "no mount namespace for a small file system here";
  }
  const fs::path next = root / "next";
  WriteFile(source / "Code" / "Game.dll.bytes", "the code of v1");
  WriteFile(source / "a.bin", std::string(10'000, 'a'));
  fs::copy(source, next, fs::copy_options::recursive);
  WriteFile(next / "Code" / "Game.dll.bytes", "the code of v2");
  // These 3 MiB exceed the whole 1 MiB disk, while v1, with little more than 10,000 bytes, fits on
  // it. On the 8 MiB disks there is room for the bytes of both, which leaves the count of inodes
  // as the limit.
  WriteFile(next / "New" / "big.bin", std::string(3 * 1024 * 1024, 'b'));
  // Small file systems, each of its own: one where v2's bytes do not fit, and ones that run out
  // of files and folders at each step of v2's build in turn (copying, placing, the texts).
  std::vector<std::string> disks = {"size=1m"};
  // Fifteen disks, each with one inode more than the last, so that the point where a build runs
  // out moves forward in small steps. With the one above that makes sixteen.
  for (int files = 6; files <= 20; ++files) disks.push_back("size=8m,nr_inodes=" + std::to_string(files));

  // Inside a mount namespace of its own; what each disk holds afterwards is copied out.
  const fs::path work = root / "disks";
  fs::create_directories(work);
  // A disk that can't take v1 leaves no snapshot, and the loop goes on. The exit status and the
  // output of the v2 build go to `work`, outside the full disk, where they can still be written.
  // The copy has to come before `umount`, since a tmpfs loses its content with the mount. Status
  // 90 marks a failed mount, apart from the results of the builds.
  const std::string script =
      "set -u; pack=$1; v1=$2; v2=$3; key=$4; work=$5; shift 5; i=0\n"
      "for disk in \"$@\"; do\n"
      "  i=$((i+1)); mkdir -p \"$work/disk-$i\"\n"
      "  mount -t tmpfs -o \"$disk\" korvel-test \"$work/disk-$i\" || exit 90\n"
      "  if \"$pack\" build --source \"$v1\" --output \"$work/disk-$i\" --key \"$key\" --version v1 >/dev/null 2>&1; "
      "then\n"
      "    \"$pack\" build --source \"$v2\" --output \"$work/disk-$i\" --key \"$key\" --version v2 >\"$work/said-$i\" "
      "2>&1\n"
      "    echo $? >\"$work/exit-$i\"; cp -a \"$work/disk-$i\" \"$work/snapshot-$i\"\n"
      "  fi\n"
      "  umount \"$work/disk-$i\"\n"
      "done\n";
  // With `sh -c`, the argument after the script becomes `$0`. The extra "sh" takes that place, so
  // that the program is `$1`, the four paths are `$2` to `$5`, and after `shift 5` only the disks
  // remain. Private propagation keeps the mounts inside the namespace.
  std::vector<std::string> argv = {
      "/usr/bin/unshare", "-m",          "--propagation", "private",    "/bin/sh", "-c", script, "sh", KORVEL_PACK,
      source.string(),    next.string(), key.string(),    work.string()};
  argv.insert(argv.end(), disks.begin(), disks.end());
  ChildProcess program(argv, {{"XDG_STATE_HOME", (root / "state").string()}});
  const std::optional<int> status = program.Wait(120s);
  if (status == 90) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_EQ(status, 0) << program.Output();

  int failed = 0, published = 0;
  // Counts from 1 because the script raises `i` before its first disk; `disks[i - 1]` is the
  // matching set of options.
  for (std::size_t i = 1; i <= disks.size(); ++i) {
    SCOPED_TRACE(disks[i - 1]);
    const fs::path snapshot = work / ("snapshot-" + std::to_string(i));
    if (!fs::exists(snapshot)) continue;  // not even v1 fits
    // `echo` ends the status with a newline, hence the comparisons with "0\n" and "1\n" below.
    const std::string exit = ReadWholeFile(work / ("exit-" + std::to_string(i)));
    const std::string said = ReadWholeFile(work / ("said-" + std::to_string(i)));
    const Manifest live = Announced(snapshot);
    ExpectWhole(snapshot, live);
    if (exit == "0\n") {
      ++published;
      EXPECT_EQ(live.version, "v2");
      continue;
    }
    ++failed;
    EXPECT_EQ(exit, "1\n");
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(live.version, "v1");
    std::set<std::string> expected = {VersionFileName("DefaultPackage"), ManifestFileName("DefaultPackage", "v1"),
                                      SignatureFileName("DefaultPackage", "v1")};
    for (const ManifestEntry& entry : live.files) {
      // `Listing` also names folders, so each parent of a file is expected too: an entry `x/y/z`
      // adds `x/y/z`, `x/y` and `x`, and the loop ends at the empty path.
      for (fs::path name = entry.name; !name.empty(); name = name.parent_path()) expected.insert(name.generic_string());
    }
    EXPECT_EQ(Listing(snapshot), expected) << "the failed build left something behind, or took something away";
  }
  // Guards against a test that passes without having tried anything: if v2 fitted everywhere, or
  // nowhere, the loop above would have covered only one of the two outcomes.
  EXPECT_GE(failed, 3) << "the disks never ran out during the build";
  EXPECT_GE(published, 1) << "the disks were all too small";
}

// Each case plants one thing in the source, or picks a bad output folder, and expects status 1, a
// message holding all the texts in `said`, and both folders as they were before the build.
TEST_F(PackProgramTest, OnlyTheSourceFoldersOwnFilesArePublished) {
  const fs::path outside = root / "outside";
  WriteFile(outside / "passwd", "root:x:0:0");
  WriteFile(source / "Code" / "Game.dll.bytes", "code");
  const struct {
    const char* name;
    std::function<void()> plant;
    fs::path into;
    std::vector<std::string> said;
  } cases[] = {
      {"a link to a file outside",
       [&] { fs::create_symlink(outside / "passwd", source / "Code" / "Evil.dll.bytes"); },
       output,
       {"Code/Evil.dll.bytes", "link"}},
      {"a link to a folder outside",
       [&] { fs::create_directory_symlink(outside, source / "Code" / "Linked"); },
       output,
       {"Code/Linked", "link"}},
      {"a link to a file inside",
       [&] { fs::create_symlink(source / "Code" / "Game.dll.bytes", source / "Alias.bytes"); },
       output,
       {"Alias.bytes", "link"}},
      {"a file in the place of the version file",
       [&] { WriteFile(source / "DefaultPackage.version", "v9"); },
       output,
       {"DefaultPackage.version"}},
      {"the output inside the source", [] {}, source / "out", {(source / "out").string(), "inside the source folder"}},
      {"the output as the source", [] {}, source, {source.string(), "is the source folder"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::set<std::string> before = Listing(source);
    item.plant();
    // Taken after `plant` and before the build. The difference from `before` is what the case
    // added, and any difference after the build is the program's doing.
    const std::set<std::string> planted = Listing(source);
    const Outcome outcome = Build(source, item.into, "v1");
    EXPECT_EQ(outcome.exit, 1);
    for (const std::string& text : item.said) EXPECT_NE(outcome.output.find(text), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(output)) << "a refused build leaves an output folder";
    EXPECT_EQ(Listing(source), planted) << "a refused build changes the source";
    for (const std::string& name : planted) {
      // `remove_all` on a link removes the link and not its target, so the folder outside and
      // `Game.dll.bytes` are still there for the next case.
      if (before.count(name) == 0) fs::remove_all(source / name);
    }
    fs::remove_all(output);
  }
}

TEST_F(PackProgramTest, DefaultSequencesGrowFromBuildToBuildOnOneMachineWhateverTheFolder) {
  WriteFile(source / "a.bin", "a");
  // A sequence far above the clock, given once: every later default on this machine is above it.
  const std::uint64_t given = 9'000'000'000'000'000'000u;
  ASSERT_EQ(Build(source, root / "one", "v1", {"--sequence", std::to_string(given)}).exit, 0);
  // `two` is a new folder holding no earlier manifest, so `given + 1` can only come from the
  // record kept in the state folder. The last build shows the same from the other side: `one`
  // holds `given` but gets `given + 3`, as `two` and `three` used up the numbers between.
  ASSERT_EQ(Build(source, root / "two", "v1").exit, 0);
  EXPECT_EQ(Announced(root / "two").sequence, given + 1);
  ASSERT_EQ(Build(source, root / "three", "v1").exit, 0);
  EXPECT_EQ(Announced(root / "three").sequence, given + 2);
  ASSERT_EQ(Build(source, root / "one", "v2").exit, 0);
  EXPECT_EQ(Announced(root / "one").sequence, given + 3);
}

TEST_F(PackProgramTest, AGivenSequenceNotAboveThePublishedOneIsRefusedUnlessItIsThatVeryPublication) {
  WriteFile(source / "a.bin", "first");
  ASSERT_EQ(Build(source, output, "v5", {"--sequence", "5"}).exit, 0);
  const std::string published = ReadWholeFile(output / ManifestFileName("DefaultPackage", "v5"));
  // Same version, sequence and files as what is published: a repeat that succeeds, such as a
  // publisher running the same command twice.
  const Outcome again = Build(source, output, "v5", {"--sequence", "5"});
  EXPECT_EQ(again.exit, 0) << again.output;

  WriteFile(source / "a.bin", "second");
  const struct {
    std::string version;
    std::string sequence;
  } refused[] = {{"v5", "5"}, {"v5b", "5"}, {"v4", "4"}};
  for (const auto& item : refused) {
    SCOPED_TRACE(item.version + " " + item.sequence);
    const Outcome outcome = Build(source, output, item.version, {"--sequence", item.sequence});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.output.find("sequence " + item.sequence), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("already published"), std::string::npos) << outcome.output;
    EXPECT_EQ(Announced(output).version, "v5");
    EXPECT_EQ(ReadWholeFile(output / ManifestFileName("DefaultPackage", "v5")), published);
  }
  ASSERT_EQ(Build(source, output, "v6", {"--sequence", "6"}).exit, 0);
  EXPECT_EQ(Announced(output).sequence, 6u);
}

TEST_F(PackProgramTest, AVersionIsNeverPublishedAgainWithOtherFiles) {
  WriteFile(source / "a.bin", "first");
  ASSERT_EQ(Build(source, output, "v1").exit, 0);
  // The same files again, under a new sequence: a publisher going back to it.
  ASSERT_EQ(Build(source, output, "v1").exit, 0);
  // Read after the second build, not the first: that build has a sequence of its own, so its
  // manifest is the one that has to stay unchanged from here on.
  const std::string v1 = ReadWholeFile(output / ManifestFileName("DefaultPackage", "v1"));

  WriteFile(source / "a.bin", "second");
  const Outcome refused = Build(source, output, "v1");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.output.find("version v1 is published in " + output.string() + " already, with other files"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(ReadWholeFile(output / ManifestFileName("DefaultPackage", "v1")), v1);
  EXPECT_EQ(Announced(output).version, "v1");

  ASSERT_EQ(Build(source, output, "v2").exit, 0);
  WriteFile(source / "a.bin", "third");
  // By now the version file says v2, so the refusal can't rest on the announced version alone;
  // v1's manifest is still in the folder, as the next line shows.
  EXPECT_EQ(Build(source, output, "v1").exit, 1) << "an earlier version, no longer announced, with other files";
  EXPECT_EQ(ReadWholeFile(output / ManifestFileName("DefaultPackage", "v1")), v1);
  EXPECT_EQ(Announced(output).version, "v2");
}

TEST_F(PackProgramTest, BuildsWithinOneSecondGetVersionsOfTheirOwn) {
  // Every version a build without --version could be given over the next seconds is taken.
  WriteFile(source / "a.bin", "taken");
  std::vector<std::string> taken;
  const std::time_t now = std::time(nullptr);
  // Seven stamps, from one second back to five ahead, in UTC, as fourteen digits each. The span
  // leaves time for these builds themselves to run before the one under test.
  for (std::time_t second = now - 1; second <= now + 5; ++second) {
    std::tm utc{};
    gmtime_r(&second, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    taken.push_back(stamp);
    ASSERT_EQ(Build(source, output, stamp).exit, 0);
  }
  std::map<std::string, std::string> before;  // each taken version's manifest
  for (const std::string& version : taken) {
    before[version] = ReadWholeFile(output / ManifestFileName("DefaultPackage", version));
  }

  WriteFile(source / "a.bin", "new");
  // Goes through `Run`, because `Build` would pass a `--version`. The changed `a.bin` matters:
  // with the old content, landing on a taken version would count as publishing the same files
  // again and succeed.
  const Outcome built = Run({"build", "--source", source.string(), "--output", output.string(), "--key", key.string()});
  ASSERT_EQ(built.exit, 0) << built.output;
  const Manifest announced = Announced(output);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), announced.version), 0) << announced.version;
  EXPECT_EQ(announced.FindByAddress("Assets/AssetPack/a")->sha256, Sha256::Hex("new"));
  for (const auto& [version, manifest] : before) {
    EXPECT_EQ(ReadWholeFile(output / ManifestFileName("DefaultPackage", version)), manifest);
    ExpectWhole(output, ReadManifest(manifest));
  }
}

// The message must name the path at fault and the actual cause, not the vague guess in brackets
// that is ruled out below.
TEST_F(PackProgramTest, KeygenSaysWhyAKeyCannotBeWritten) {
  WriteFile(root / "a-file", "");
  WriteFile(root / "taken.pem", "someone's key");
  const struct {
    const char* name;
    fs::path privateKey;
    fs::path publicKey;
    std::vector<std::string> said;
  } cases[] = {
      {"no folder for the private key",
       root / "keys" / "publisher.pem",
       root / "publisher2.pub",
       {(root / "keys").string(), "does not exist"}},
      {"no folder for the public key",
       root / "publisher2.pem",
       root / "keys" / "publisher.pub",
       {(root / "keys").string(), "does not exist"}},
      {"a private key there already",
       root / "taken.pem",
       root / "publisher2.pub",
       {(root / "taken.pem").string(), "exists already"}},
      {"a file in the place of the folder",
       root / "a-file" / "publisher.pem",
       root / "publisher2.pub",
       {(root / "a-file" / "publisher.pem").string(), "Not a directory"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::set<std::string> before = Listing(root);
    const Outcome outcome =
        Run({"keygen", "--private-key", item.privateKey.string(), "--public-key", item.publicKey.string()});
    EXPECT_EQ(outcome.exit, 1);
    for (const std::string& text : item.said) EXPECT_NE(outcome.output.find(text), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("(does it exist already?)"), std::string::npos) << outcome.output;
    // Covers a key pair half written: in the second case the private key could be created, but the
    // public key's folder is missing, so `publisher2.pem` must not stay behind.
    EXPECT_EQ(Listing(root), before) << "a refused keygen leaves a key behind";
  }
  // The listing compares names only, so the content of the key that was there already is checked
  // on its own.
  EXPECT_EQ(ReadWholeFile(root / "taken.pem"), "someone's key");
}

}  // namespace
}  // namespace Korvel::Assets::Testing
