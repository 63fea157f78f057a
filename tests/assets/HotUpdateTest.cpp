/*
 * Loads module files as byte vectors through Runtime and checks which component factories reach
 * the registrar, or which error is raised when they cannot. A MapRegistrar stands on the receiving
 * side: the module's types arrive there by name, and the tests call the stored factories to get
 * working objects. A table of metadata texts pins the result codes, including the effect of
 * earlier registrations, which Runtime keeps between calls. The last test joins the pieces,
 * feeding Runtime with bytes that came through a published and downloaded package.
 */
#include <gtest/gtest.h>

#include <map>

#include "ContentFixture.h"
#include "ProbeComponent.h"
#include "korvel/common/Errors.h"
#include "korvel/hotupdate/Runtime.h"

namespace Korvel::HotUpdate {
namespace {

using Assets::ReadWholeFile;

// Copies by length, not up to a terminator, so a string of 4096 zero bytes becomes a vector of
// 4096 elements.
std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class MapRegistrar final : public ITypeRegistrar {
 public:
  void RegisterComponentType(const std::string& typeName, const std::type_info&, Factory factory) override {
    // A second registration under the same name replaces the first, so count() can show presence
    // but not duplicates.
    factories[typeName] = std::move(factory);
  }
  std::map<std::string, Factory> factories;
};

TEST(HotUpdateTest, AModuleLoadedFromBytesRegistersItsComponentTypes) {
  MapRegistrar registrar;
  const auto bytes = BytesOf(ReadWholeFile(KORVEL_PROBE_MODULE));
  auto assembly = Runtime::LoadAssemblyFromBytes(bytes, registrar, "Probe.dll");
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(assembly->TypeNames(), std::vector<std::string>{"ProbeComponent"});
  ASSERT_EQ(registrar.factories.count("ProbeComponent"), 1u);
  // operator[] would insert a default Factory for an unknown name, which is why the count is
  // asserted first. The static cast is unchecked: it relies on the module having built an
  // IProbeComponent.
  auto component = std::static_pointer_cast<IProbeComponent>(registrar.factories["ProbeComponent"]());
  EXPECT_EQ(component->Magic(), 4242);
  EXPECT_EQ(component->Greeting(), "hello from the module");
}

TEST(HotUpdateTest, BytesThatAreNoLoadableModuleRaise) {
  MapRegistrar registrar;
  std::string elf = ReadWholeFile(KORVEL_PROBE_MODULE);
  std::string damaged = elf.substr(0, 200);  // an ELF header over nothing
  const std::string cases[] = {"", "MZ this is not an ELF file", std::string(4096, '\0'), damaged,
                               ReadWholeFile(KORVEL_NO_ENTRY_MODULE)};
  for (const std::string& bytes : cases) {
    EXPECT_THROW((void)Runtime::LoadAssemblyFromBytes(BytesOf(bytes), registrar), DecodingError) << bytes.size();
  }
  EXPECT_THROW((void)Runtime::LoadAssemblyFromBytes(BytesOf(ReadWholeFile(KORVEL_REFUSING_MODULE)), registrar),
               GeneralError);
  // The one registrar served every attempt above, so this single check shows that no failed load
  // left a factory behind.
  EXPECT_TRUE(registrar.factories.empty());
}

TEST(HotUpdateTest, MetadataRegistrationAnswersWithNamedCodes) {
  const std::string fingerprint(64, 'f');
  // Has to come before the table runs: the Consistent cases for Declared.dll compare against this
  // fingerprint of 64 'f' characters, so 64 'e' characters give INCONSISTENT.
  Runtime::DeclareAotAssembly("Declared.dll", fingerprint);
  struct Case {
    std::string bytes;
    MetadataMode mode;
    MetadataResult expected;
  };
  // Order matters, since a successful row stays registered for the later ones. The first row
  // registers mscorlib.dll with "payload", the identical second row is still OK, and the third,
  // with "other", gets ALREADY_REGISTERED.
  const Case cases[] = {
      {Runtime::MakeMetadata("mscorlib.dll", "", "payload"), MetadataMode::SuperSet, MetadataResult::OK},
      {Runtime::MakeMetadata("mscorlib.dll", "", "payload"), MetadataMode::SuperSet, MetadataResult::OK},  // again
      {Runtime::MakeMetadata("mscorlib.dll", "", "other"), MetadataMode::SuperSet, MetadataResult::ALREADY_REGISTERED},
      {"\x7f"
       "ELF not metadata",
       MetadataMode::SuperSet, MetadataResult::NOT_METADATA},
      {"", MetadataMode::SuperSet, MetadataResult::NOT_METADATA},
      {"KORVEL-AOT-METADATA 2\nassembly=x.dll\n\n", MetadataMode::SuperSet, MetadataResult::UNSUPPORTED_FORMAT},
      {"KORVEL-AOT-METADATA 1\nassembly=x.dll\n", MetadataMode::SuperSet, MetadataResult::UNSUPPORTED_FORMAT},
      {"KORVEL-AOT-METADATA 1\n\n", MetadataMode::SuperSet, MetadataResult::UNSUPPORTED_FORMAT},
      {Runtime::MakeMetadata("Unknown.dll", fingerprint, ""), MetadataMode::Consistent,
       MetadataResult::UNKNOWN_ASSEMBLY},
      {Runtime::MakeMetadata("Declared.dll", std::string(64, 'e'), ""), MetadataMode::Consistent,
       MetadataResult::INCONSISTENT},
      {Runtime::MakeMetadata("Declared.dll", fingerprint, ""), MetadataMode::Consistent, MetadataResult::OK},
      {Runtime::MakeMetadata("y.dll", "", ""), static_cast<MetadataMode>(2), MetadataResult::INVALID_MODE},
  };
  for (const Case& c : cases) {
    // Comparing names instead of enum values makes a failure readable, and the std::string makes
    // it a comparison of text, not of pointers.
    EXPECT_EQ(ToString(Runtime::LoadMetadataForAOTAssembly(BytesOf(c.bytes), c.mode)),
              std::string(ToString(c.expected)))
        << c.bytes;
  }
  EXPECT_TRUE(Runtime::IsMetadataRegistered("mscorlib.dll"));
  EXPECT_FALSE(Runtime::IsMetadataRegistered("Unknown.dll"));
  EXPECT_STREQ(ToString(MetadataMode::SuperSet), "SuperSet");
  EXPECT_EQ(static_cast<int>(MetadataResult::OK), 0);
}

// The whole road the launcher takes: the module travels in a signed package, is downloaded,
// verified, read as a text asset and loaded from those bytes.
class ModuleDeliveryTest : public Assets::Testing::ContentFixture {};

TEST_F(ModuleDeliveryTest, AModuleFromTheVerifiedPackageLoadsAndRegisters) {
  AddSource("Code/HotUpdate.dll.bytes", ReadWholeFile(KORVEL_PROBE_MODULE));
  // The inner name differs from mscorlib.dll on purpose: the test above registers that name with
  // another payload, and in the same process "aot" would then answer ALREADY_REGISTERED.
  AddSource("Code/mscorlib.dll.bytes", Runtime::MakeMetadata("delivered-mscorlib.dll", "", "aot"));
  Publish("v1");
  auto package = PreparedHostPackage();
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
  downloader->BeginDownload();
  ASSERT_TRUE(Assets::Testing::PollUntilDone(*downloader));
  ASSERT_EQ(downloader->Status(), Assets::OperationStatus::Succeeded) << downloader->Error();

  // Addresses put Assets/AssetPack/ before the source name and drop its last extension, so
  // Code/mscorlib.dll.bytes is asked for as Code/mscorlib.dll.
  auto metadata = package->LoadAssetAsync("Assets/AssetPack/Code/mscorlib.dll");
  ASSERT_TRUE(Assets::Testing::PollUntilDone(*metadata));
  ASSERT_NE(metadata->GetAsset(), nullptr);
  EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(metadata->GetAsset()->Bytes(), MetadataMode::SuperSet),
            MetadataResult::OK);

  auto code = package->LoadAssetAsync("Assets/AssetPack/Code/HotUpdate.dll");
  ASSERT_TRUE(Assets::Testing::PollUntilDone(*code));
  ASSERT_NE(code->GetAsset(), nullptr);
  MapRegistrar registrar;
  auto assembly = Runtime::LoadAssemblyFromBytes(code->GetAsset()->Bytes(), registrar, "HotUpdate.dll");
  ASSERT_EQ(registrar.factories.count("ProbeComponent"), 1u);
  // The component is a temporary that dies at the end of this statement, while assembly still
  // holds the loaded module.
  EXPECT_EQ(std::static_pointer_cast<IProbeComponent>(registrar.factories["ProbeComponent"]())->Magic(), 4242);
}

}  // namespace
}  // namespace Korvel::HotUpdate
