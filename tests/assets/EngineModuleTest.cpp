// Templates of a package instantiated as engine objects, and the launcher's whole road for code:
// package → verified bytes → module loaded → template instantiated → the module's component runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineContentFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Time.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/hotupdate/EngineRegistrar.h"

namespace Korvel::Assets::Testing {
namespace {

using Engine::Routine;

// Turns packaged templates into engine objects and loads packaged code modules whose components
// those templates can name. The template tests read an offline package from a built-in folder,
// while the launcher test publishes to the server, downloads, loads the module and then
// instantiates. Both sides meet in the component registry: loading a module adds type names, and
// instantiation needs them, so the module must be loaded before a template that uses its type. The
// remaining tests feed modules or hand-written types to the registrar and check what it accepts,
// what it refuses and what the registry holds afterwards.
constexpr const char* kGameEntry = "Assets/AssetPack/Prefabs/GameEntry";

// Supplies a package that is ready to read without a server or a download step, so the template
// tests can ask for addresses as soon as the helper returns.
class EngineTemplateTest : public EngineContentFixture {
 protected:
  /// "DefaultPackage" offline from a built-in folder holding the published source folder.
  std::shared_ptr<Package> OfflinePackage() {
    const fs::path builtin = folder.Path() / "builtin";
    PublishPackage(source, builtin, "DefaultPackage", "v1", key);
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(OfflineParameters{builtin, key.PublicKey()});
    auto version = package->RequestPackageVersionAsync(false, 60);
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions need a function returning void.
    // After a failed wait the helper therefore carries on and still returns the package.
    EXPECT_TRUE(RunUntil([&] { return version->IsDone(); }));
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 60);
    EXPECT_TRUE(RunUntil([&] { return manifest->IsDone(); }));
    EXPECT_EQ(manifest->Status(), OperationStatus::Succeeded) << manifest->Error();
    return package;
  }
};

TEST_F(EngineTemplateTest, ATemplateIsInstantiatedAsAnEngineObjectTree) {
  // This source is reached as "Assets/AssetPack/Prefabs/GameEntry": the address puts a root in
  // front of the source path and drops the extension. Of "Code/Game.dll.bytes" just the last
  // extension goes, which leaves "Code/Game.dll".
  AddSource("Prefabs/GameEntry.prefab", R"({"name":"GameEntry","components":[{"type":"Text"}],
    "children":[{"name":"Child","components":[{"type":"RectTransform"}]}]})");
  AddSource("Code/Notes.txt", "just text");
  auto package = OfflinePackage();

  auto prefab = EngineAssets::LoadTemplate(*package, kGameEntry);
  ASSERT_NE(prefab, nullptr);
  EXPECT_EQ(prefab->name(), "GameEntry");

  auto entry = EngineAssets::InstantiateTemplate(*package, kGameEntry);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "GameEntry");
  EXPECT_NE(entry->GetComponent<Engine::Text>(), nullptr);
  ASSERT_EQ(entry->childCount(), 1u);
  EXPECT_EQ(entry->GetChild(0)->name, "Child");
  // Looked up while a single object bears this name; the second copy below is called GameEntry as
  // well.
  EXPECT_EQ(Engine::GameObject::Find("GameEntry"), entry);
  // Each instantiation is a fresh copy.
  auto second = EngineAssets::InstantiateTemplate(*package, kGameEntry);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, entry);
}

TEST_F(EngineTemplateTest, NoTemplateAtTheAddressYieldsNoneWithoutError) {
  AddSource("Prefabs/GameEntry.prefab", R"({"name":"GameEntry"})");
  AddSource("Code/Notes.txt", "just text");
  auto package = OfflinePackage();
  // Different ways to miss: Missing names no file, Notes is a file but no template, and GameEntry
  // is the right file name without the path leading to it.
  const std::string none[] = {"Assets/AssetPack/Prefabs/Missing", "Assets/AssetPack/Code/Notes", "", "GameEntry"};
  for (const std::string& address : none) {
    EXPECT_EQ(EngineAssets::LoadTemplate(*package, address), nullptr) << address;
    EXPECT_EQ(EngineAssets::InstantiateTemplate(*package, address), nullptr) << address;
  }
  EXPECT_EQ(Engine::GameObject::Find("GameEntry"), nullptr);
  // A missing template is an ordinary result, reported by null alone, so callers have to test the
  // pointer. A template that exists but cannot be parsed throws instead, as the next test shows.
  EXPECT_TRUE(Messages(Engine::LogType::Error).empty());
}

TEST_F(EngineTemplateTest, ATemplateThatIsNoJsonRaisesADecodingError) {
  // The broken text is published as it stands, so the package accepts the file and the failure
  // comes from parsing it.
  AddSource("Prefabs/GameEntry.prefab", "{\"name\": broken");
  auto package = OfflinePackage();
  EXPECT_THROW((void)EngineAssets::InstantiateTemplate(*package, kGameEntry), DecodingError);
}

TEST_F(EngineTemplateTest, ATemplateChangedOnDiskAfterVerificationIsNotUsed) {
  AddSource("Prefabs/GameEntry.prefab", R"({"name":"GameEntry"})");
  auto package = OfflinePackage();
  // The new content is well-formed JSON, so a parsing error cannot account for the null below; the
  // file is turned down because it is no longer the one that was published.
  WriteFile(folder.Path() / "builtin" / "Prefabs/GameEntry.prefab", R"({"name":"Tampered"})");
  EXPECT_EQ(EngineAssets::InstantiateTemplate(*package, kGameEntry), nullptr);
  EXPECT_EQ(Engine::GameObject::Find("Tampered"), nullptr);
}

// --- game modules -------------------------------------------------------------------------------

class EngineModuleTest : public EngineContentFixture {};

// Copies by iterator over the full length, so zero bytes inside a binary module are kept.
std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// What the launcher does once the manifest is current: download, read the code asset, load the
// module from its bytes, instantiate the game entry.
Routine UpdateAndStart(std::shared_ptr<Package> package, std::vector<std::string>& trace) {
  // The package is taken by value and stays alive across the waits, while trace refers to the
  // test's vector and must outlive the routine.
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
  downloader->BeginDownload();
  co_await downloader;
  trace.push_back(std::string("download ") + ToString(downloader->Status()));
  auto code = package->LoadAssetAsync("Assets/AssetPack/Code/Game.dll", 0);
  co_await code;
  // Stops before the null asset is dereferenced; trace would then end after its download line and
  // fail the comparison in the test.
  if (!code->GetAsset()) throw NullReferenceError("no code asset");
  // The span merely views bytes held by the asset, so the loader is given a vector of its own.
  std::span<const std::uint8_t> bytes = code->GetAsset()->Bytes();
  // Must come before the instantiation: the template names GameEntryProbe, a type that is unknown
  // to the registry until this call has run the module's registration.
  auto assembly = HotUpdate::LoadEngineModule(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "Game.dll");
  // front() needs at least one registered type; the probe module has exactly one.
  trace.push_back("loaded " + assembly->TypeNames().front());
  auto entry = EngineAssets::InstantiateTemplate(*package, kGameEntry);
  trace.push_back(entry ? "entry " + entry->name : "no entry");
}

TEST_F(EngineModuleTest, AModuleFromThePackageRunsItsComponentInTheFrameLoop) {
  AddSource("Code/Game.dll.bytes", ReadWholeFile(KORVEL_ENGINE_PROBE_MODULE));
  AddSource(
      "Prefabs/GameEntry.prefab",
      R"({"name":"GameEntry","components":[{"type":"GameEntryProbe","fields":{"greeting":"from the package"}}]})");
  Publish("v1");
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(Host());
  auto version = package->RequestPackageVersionAsync(false, 60);
  ASSERT_TRUE(RunUntil([&] { return version->IsDone(); }));
  auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 60);
  ASSERT_TRUE(RunUntil([&] { return manifest->IsDone(); }));
  ASSERT_EQ(manifest->Status(), OperationStatus::Succeeded) << manifest->Error();
  // Shows that the name is absent beforehand, so its presence after the run can be credited to
  // loading the module.
  EXPECT_FALSE(Engine::ComponentRegistry::Has("GameEntryProbe"));

  std::vector<std::string> trace;
  auto run = host->StartCoroutine(UpdateAndStart(package, trace));
  ASSERT_TRUE(RunUntil([&] { return run.IsDone(); }));
  ASSERT_EQ(trace, (std::vector<std::string>{"download Succeeded", "loaded GameEntryProbe", "entry GameEntry"}));
  EXPECT_TRUE(Engine::ComponentRegistry::Has("GameEntryProbe"));

  // Awake ran inside the instantiation with the template's stored field; Start and Update follow
  // in the next frames.
  auto probeLines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Messages(Engine::LogType::Log)) {
      // Keeps the probe's own lines, so that other messages in the log cannot upset the exact
      // comparisons below.
      if (line.rfind("probe ", 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(probeLines(), std::vector<std::string>{"probe Awake from the package"});
  // Three frames add one Start and two Updates, not three, so the list grows from one line to
  // four.
  Engine::Player::RunFrames(3);
  EXPECT_EQ(probeLines(), (std::vector<std::string>{"probe Awake from the package", "probe Start", "probe Update 1",
                                                    "probe Update 2"}));
  EXPECT_TRUE(Messages(Engine::LogType::Exception).empty());
  EXPECT_TRUE(Messages(Engine::LogType::Error).empty());
}

TEST_F(EngineModuleTest, AModuleRegisteringANameTwiceFailsToLoad) {
  // Written as try and catch because the message is examined too; ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    (void)HotUpdate::LoadEngineModule(BytesOf(ReadWholeFile(KORVEL_TWICE_MODULE)), "Twice.dll");
    ADD_FAILURE() << "the module loaded";
  } catch (const ArgumentError& error) {
    EXPECT_NE(std::string(error.what()).find("component type TwiceProbe is registered already"), std::string::npos)
        << error.what();
  }
  // What the entry point registered before the refusal stays.
  Engine::GameObject::Create("holder")->Attach(Engine::ComponentRegistry::Create("TwiceProbe"));
  const auto lines = Messages(Engine::LogType::Log);
  // The log line tells which registration the name is bound to: the first one made the component,
  // and the refused second one left no trace.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "TwiceProbe first"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "TwiceProbe second"), 0);
}

TEST_F(EngineModuleTest, TheSameModuleLoadedAgainIsTheOneLoadedAndRegistersNothingTwice) {
  const auto bytes = BytesOf(ReadWholeFile(KORVEL_ENGINE_PROBE_MODULE));
  auto first = HotUpdate::LoadEngineModule(bytes, "Game.dll");
  // Same bytes under another file name: the module is recognised by its content. Running its
  // registration again would be refused as a duplicate name, so the call has to return the loaded
  // module instead.
  auto again = HotUpdate::LoadEngineModule(bytes, "Game copy.dll");
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->TypeNames(), std::vector<std::string>{"GameEntryProbe"});
  EXPECT_TRUE(Engine::ComponentRegistry::Has("GameEntryProbe"));
}

TEST_F(EngineModuleTest, AModuleRegisteringATypeThatIsNoComponentIsRefused) {
  // This module hands out its object as an interface of its own: nothing the engine can run.
  EXPECT_THROW((void)HotUpdate::LoadEngineModule(BytesOf(ReadWholeFile(KORVEL_PROBE_MODULE)), "Probe.dll"),
               ArgumentError);
  // The refused type leaves no entry behind, so a template cannot come upon it by name later.
  EXPECT_FALSE(Engine::ComponentRegistry::Has("ProbeComponent"));
}

// Has data and a virtual destructor, so it takes up space at the front of a class that lists it as
// first base.
struct Named {
  virtual ~Named() = default;
  std::string label = "named";
};
struct PlainComponent : Engine::Component {};
// The order of the bases matters: with Named first, the Component part starts at an offset inside
// the object, and its address differs from that of the whole.
struct ComponentAfterAnotherBase : Named, Engine::Component {};
struct NoComponent {
  int value = 1;
};

TEST_F(EngineModuleTest, TheRegistrarConvertsToTheComponentPartWhereverItLies) {
  HotUpdate::EngineRegistrar registrar;
  HotUpdate::ITypeRegistrar& asModuleSeesIt = registrar;
  asModuleSeesIt.Register<PlainComponent>("PlainComponent");
  asModuleSeesIt.Register<ComponentAfterAnotherBase>("ComponentAfterAnotherBase");

  auto plain = Engine::ComponentRegistry::Create("PlainComponent");
  EXPECT_NE(std::dynamic_pointer_cast<PlainComponent>(plain), nullptr);
  // The registered factory makes the whole object, but the registry hands out a pointer to its
  // Component part. Reusing the whole object's address unchanged would point at Named instead.
  auto shifted = Engine::ComponentRegistry::Create("ComponentAfterAnotherBase");
  auto whole = std::dynamic_pointer_cast<ComponentAfterAnotherBase>(shifted);
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(static_cast<void*>(shifted.get()), static_cast<void*>(whole.get()));  // the part is not at the start
  EXPECT_EQ(whole->label, "named");
  // The component works as one: it can be attached and wakes.
  auto object = Engine::GameObject::Create("holder");
  object->Attach(shifted);
  EXPECT_TRUE(shifted->HasWoken());
}

TEST_F(EngineModuleTest, ANameTakenAlreadyIsRefusedAndKeepsItsType) {
  HotUpdate::EngineRegistrar registrar;
  HotUpdate::ITypeRegistrar& asModuleSeesIt = registrar;
  asModuleSeesIt.Register<PlainComponent>("Taken");
  for (const std::string name : {"Taken", "Text"}) {  // a module's own, and the engine's own
    try {
      // Tries a type that differs from both present holders, so the casts after the loop can tell
      // a kept entry from a replaced one.
      asModuleSeesIt.Register<ComponentAfterAnotherBase>(name);
      ADD_FAILURE() << name << " was replaced";
    } catch (const ArgumentError& error) {
      EXPECT_NE(std::string(error.what()).find("component type " + name + " is registered already"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_NE(std::dynamic_pointer_cast<PlainComponent>(Engine::ComponentRegistry::Create("Taken")), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Engine::Text>(Engine::ComponentRegistry::Create("Text")), nullptr);
}

TEST_F(EngineModuleTest, TheRegistrarRefusesWhatItCannotRun) {
  HotUpdate::EngineRegistrar registrar;
  HotUpdate::ITypeRegistrar& asModuleSeesIt = registrar;
  EXPECT_THROW(asModuleSeesIt.Register<NoComponent>("NoComponent"), ArgumentError);
  EXPECT_THROW(asModuleSeesIt.Register<PlainComponent>(""), ArgumentError);
  // PlainComponent does derive from Component, but the factory returns an untyped pointer and no
  // cast comes with it, so the registrar has no way to find the component part and refuses at
  // registration, not at first use.
  EXPECT_THROW(registrar.RegisterComponentType(
                   "Erased", typeid(PlainComponent),
                   [] { return std::static_pointer_cast<void>(std::make_shared<PlainComponent>()); }),
               ArgumentError);
  // A null factory, like the null cast below, is reported as ArgumentNullError, whereas an
  // unsuitable type gives ArgumentError.
  EXPECT_THROW(registrar.RegisterComponentType("Nothing", typeid(Engine::Component), nullptr), ArgumentNullError);
  EXPECT_THROW(registrar.RegisterComponentTypeWithCast(
                   "NoCast", typeid(PlainComponent), [] { return std::shared_ptr<void>(); }, nullptr),
               ArgumentNullError);
  // A refusal must be complete: none of the attempts above may leave its name in the registry,
  // where a later Create would find it.
  for (const char* name : {"NoComponent", "", "Erased", "Nothing", "NoCast"}) {
    EXPECT_FALSE(Engine::ComponentRegistry::Has(name)) << name;
  }
  // A factory that says it makes the component part itself needs no cast.
  registrar.RegisterComponentType("Direct", typeid(Engine::Component), [] {
    // Converted to Component before the type is erased, so the untyped pointer holds the address
    // of the component part, as typeid(Engine::Component) promises. Erasing a pointer to the
    // derived type would break that promise wherever the part lies at an offset.
    std::shared_ptr<Engine::Component> component = std::make_shared<PlainComponent>();
    return std::static_pointer_cast<void>(component);
  });
  EXPECT_NE(std::dynamic_pointer_cast<PlainComponent>(Engine::ComponentRegistry::Create("Direct")), nullptr);
}

}  // namespace
}  // namespace Korvel::Assets::Testing
