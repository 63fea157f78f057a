#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>

#include "ContentFixture.h"
#include "ProbeComponent.h"
#include "korvel/common/Errors.h"
#include "korvel/hotupdate/ModuleImage.h"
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
  std::string damaged = elf.substr(0, 200);          // an ELF header over nothing
  std::string half = elf.substr(0, elf.size() / 2);  // header tables reaching past the end
  std::string noEntry = ReadWholeFile(KORVEL_NO_ENTRY_MODULE);
  const std::string cases[] = {"", "MZ this is not an ELF file", std::string(4096, '\0'), damaged, half, noEntry};
  for (const std::string& bytes : cases) {
    EXPECT_THROW((void)Runtime::LoadAssemblyFromBytes(BytesOf(bytes), registrar), DecodingError) << bytes.size();
  }
  EXPECT_THROW((void)Runtime::LoadAssemblyFromBytes(BytesOf(ReadWholeFile(KORVEL_REFUSING_MODULE)), registrar),
               GeneralError);
  EXPECT_TRUE(registrar.factories.empty());
}

// A copy of `image` with `value` written at `offset`.
template <class T>
std::string With(std::string image, std::size_t offset, T value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
  return image;
}

// Where the first program header of `type` stands in `image`.
std::size_t ProgramHeaderOf(const std::string& image, std::uint32_t type) {
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    const std::size_t at = header.e_phoff + index * sizeof(Elf64_Phdr);
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type == type) return at;
  }
  ADD_FAILURE() << "no program header of type " << type;
  return 0;
}

TEST(ModuleImageTest, RefusesWhatTheLoaderWouldMapPastTheEndOrCannotRun) {
  const std::string module = ReadWholeFile(KORVEL_PROBE_MODULE);
  ASSERT_GT(module.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, module.data(), sizeof header);
  const std::size_t load = ProgramHeaderOf(module, PT_LOAD);
  Elf64_Phdr firstLoad;
  std::memcpy(&firstLoad, module.data() + load, sizeof firstLoad);
  const std::size_t insideTheFirstSegment = firstLoad.p_offset + firstLoad.p_filesz / 2;
  const std::size_t dynamic = ProgramHeaderOf(module, PT_DYNAMIC);
  constexpr std::uint64_t kHuge = ~std::uint64_t{0} - 7;  // offset + length wraps around
  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;  // how the answer begins; empty for a loadable module
  };
  const Case cases[] = {
      {"the module", module, ""},
      {"its first half", module.substr(0, module.size() / 2), "truncated: "},
      {"cut inside a loadable segment", module.substr(0, insideTheFirstSegment), "truncated: "},
      {"its ELF header alone", module.substr(0, sizeof(Elf64_Ehdr)), "truncated: the program header table"},
      {"one byte short", module.substr(0, module.size() - 1), "truncated: the section header table"},
      {"part of an ELF header", module.substr(0, 40), "truncated: the ELF header"},
      {"no ELF file", "MZ this is not an ELF file", "not an ELF shared object"},
      {"a 32-bit file", With<std::uint8_t>(module, EI_CLASS, ELFCLASS32), "not a 64-bit ELF file"},
      {"the other byte order", With<std::uint8_t>(module, EI_DATA, ELFDATA2MSB), "an ELF file of the other byte order"},
      {"an executable", With<std::uint16_t>(module, offsetof(Elf64_Ehdr, e_type), ET_EXEC), "not a shared object"},
      {"another machine", With<std::uint16_t>(module, offsetof(Elf64_Ehdr, e_machine), EM_S390),
       "built for another machine"},
      {"odd program headers", With<std::uint16_t>(module, offsetof(Elf64_Ehdr, e_phentsize), 32), "malformed: "},
      {"program headers past the end", With<std::uint64_t>(module, offsetof(Elf64_Ehdr, e_phoff), kHuge),
       "truncated: the program header table"},
      {"section headers past the end", With<std::uint64_t>(module, offsetof(Elf64_Ehdr, e_shoff), module.size() - 8),
       "truncated: the section header table"},
      {"a section count beyond the file",
       With<std::uint64_t>(With<std::uint16_t>(module, offsetof(Elf64_Ehdr, e_shnum), 0),
                           header.e_shoff + offsetof(Elf64_Shdr, sh_size), kHuge),
       "truncated: the section header table"},
      {"a loadable segment past the end", With<std::uint64_t>(module, load + offsetof(Elf64_Phdr, p_offset), kHuge),
       "truncated: loadable segment"},
      {"a loadable segment longer than the file",
       With<std::uint64_t>(module, load + offsetof(Elf64_Phdr, p_filesz), module.size() + 1),
       "truncated: loadable segment"},
      {"a dynamic segment past the end",
       With<std::uint64_t>(module, dynamic + offsetof(Elf64_Phdr, p_filesz), module.size()),
       "truncated: dynamic segment"},
      {"no dynamic segment", With<std::uint32_t>(module, dynamic + offsetof(Elf64_Phdr, p_type), PT_NULL),
       "no dynamic segment"},
  };
  for (const Case& c : cases) {
    const std::string problem = ModuleImageProblem(BytesOf(c.bytes));
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.what << ": " << problem;
    }
  }
  // What the loader is never shown it refuses as a decoding error that says why.
  MapRegistrar registrar;
  try {
    (void)Runtime::LoadAssemblyFromBytes(BytesOf(module.substr(0, module.size() / 2)), registrar, "Half.dll");
    ADD_FAILURE() << "the half module loaded";
  } catch (const DecodingError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("not a loadable module: Half.dll: truncated: ", 0), 0u) << error.what();
  }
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
