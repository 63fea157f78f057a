// The korvel-pack program as a publisher runs it: what a build leaves in its output folder when it
// succeeds, when it fails and when it is refused, the sequences it gives, and its key pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
  std::optional<int> exit;
  std::string output;
};

class PackProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root = fs::temp_directory_path() / ("korvel-pack-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root / "state");
    source = root / "source";
    output = root / "cdn";
    key = root / "publisher.pem";
    ASSERT_EQ(Run({"keygen", "--private-key", key.string(), "--public-key", (root / "publisher.pub").string()}).exit,
              0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  /// Runs korvel-pack with `args`; its machine-wide record lives in this test's folder.
  Outcome Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVEL_PACK};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess program(argv, {{"XDG_STATE_HOME", (root / "state").string()}});
    Outcome outcome;
    outcome.exit = program.Wait(60s);
    outcome.output = program.Output();
    return outcome;
  }

  Outcome Build(const fs::path& from, const fs::path& into, const std::string& version,
                std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--source",   from.string(), "--output", into.string(),
                                     "--key", key.string(), "--version",   version};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  /// The manifest that `folder` announces now.
  static Manifest Announced(const fs::path& folder) {
    const std::string version = ReadVersionText(ReadWholeFile(folder / VersionFileName("DefaultPackage")));
    return ReadManifest(ReadWholeFile(folder / ManifestFileName("DefaultPackage", version)));
  }

  /// Every file `manifest` names, as a device fetches it from `folder`, is there with its content.
  static void ExpectWhole(const fs::path& folder, const Manifest& manifest) {
    for (const ManifestEntry& entry : manifest.files) {
      const fs::path file = folder / fs::path(entry.name);
      ASSERT_TRUE(fs::is_regular_file(file)) << manifest.version << ": " << entry.name;
      EXPECT_EQ(Sha256::HexOfFile(file), entry.sha256) << manifest.version << ": " << entry.name;
    }
  }

  /// Every path below `folder`, relative to it.
  static std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
      names.insert(item.path().lexically_relative(folder).generic_string());
    }
    return names;
  }

  fs::path root, source, output, key;
};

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
    EXPECT_EQ(Listing(root), before) << "a refused keygen leaves a key behind";
  }
  EXPECT_EQ(ReadWholeFile(root / "taken.pem"), "someone's key");
}

}  // namespace
}  // namespace Korvel::Assets::Testing
