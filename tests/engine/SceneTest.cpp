#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Messaging.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/engine/SceneRef.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/ui/Text.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::GameObject;
using Engine::Object;
using Engine::Player;
using nlohmann::json;

class Settings : public Engine::Component {
 public:
  std::string scheme = "ws";
  int port = 10100;
  std::vector<std::string> names;
  std::shared_ptr<Settings> peer;
  std::shared_ptr<GameObject> target;
  // Records whether the reference was already in place when Awake() ran, which cannot be told
  // afterwards.
  bool peer_seen_at_awake = false;
  std::vector<std::string> messages;

  Settings() {
    // Makes the method callable by its name, as SendMessageToObject() does below. The lambda holds
    // a plain this, so it is valid just as long as the component.
    DeclareMethod("onMessage", [this](const std::string& text) { messages.push_back(text); });
  }

 protected:
  void Awake() override { peer_seen_at_awake = peer != nullptr; }
  // Two components that refer to each other hold each other: the reference is let go here.
  void OnDestroy() override {
    peer.reset();
    target.reset();
  }
  // A field absent from the JSON leaves the member as it was, so the initial values above serve as
  // defaults.
  void Deserialize(Engine::SerializedFields& fields) override {
    fields.Read("scheme", scheme);
    fields.Read("port", port);
    fields.Read("names", names);
    fields.Ref("peer", peer);
    fields.Ref("target", target);
  }
};

// A component whose fields the scene must set; it uses them when it wakes.
class Wired : public Engine::Component {
 public:
  // The two strings are the owner and field names that appear in the error text when the reference
  // is used unset.
  Engine::SceneRef<Settings> settings{"Wired", "settings"};
  Engine::SceneRef<GameObject> view{"Wired", "view"};
  bool woke = false;

 protected:
  // The order matters to the cases below: view is used first, so when both fields are unset the
  // error names view. The flag is set last and stays false if either use throws.
  void Awake() override {
    view->SetActive(false);
    woke = settings->port > 0;
  }
  void Deserialize(Engine::SerializedFields& fields) override {
    // No name is passed here, since the SceneRef carries its own.
    fields.Ref(settings);
    fields.Ref(view);
  }
};

class SceneTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Engine::ComponentRegistry::Register<Settings>("Settings");
    Engine::ComponentRegistry::Register<Wired>("Wired");
  }
};

// The references cross on purpose: "first" points forward to an object not yet built, and "second"
// points back. One names an object id and the other a component id, and both must lead to a
// Settings. The unknown type checks that one bad component does not stop the rest.
json TwoObjectScene() {
  return json::parse(R"({"objects": [
    {"name": "first", "id": "first", "components": [
      {"type": "Settings", "id": "s1", "fields": {"scheme": "wss", "port": 443, "names": ["a", "b"],
                                               "peer": {"ref": "second"}, "target": {"ref": "child"}}}],
     "children": [{"name": "child", "id": "child", "active": false}]},
    {"name": "second", "id": "second", "components": [
      {"type": "Settings", "fields": {"peer": {"ref": "s1"}}},
      {"type": "NoSuchType"}]}
  ]})");
}

TEST_F(SceneTest, SceneFileBuildsObjectsReadsFieldsAndResolvesReferencesBeforeWaking) {
  Engine::SceneManager::LoadSceneFromJson("start", TwoObjectScene());
  auto first = GameObject::Find("first");
  auto second = GameObject::Find("second");
  ASSERT_TRUE(first && second);
  auto s1 = first->GetComponent<Settings>();
  auto s2 = second->GetComponent<Settings>();
  EXPECT_EQ(s1->scheme, "wss");
  EXPECT_EQ(s1->port, 443);
  EXPECT_EQ(s1->names, (std::vector<std::string>{"a", "b"}));
  // The JSON gives the id of the object "second", and the field receives the Settings component on
  // it.
  EXPECT_EQ(s1->peer, s2);
  EXPECT_EQ(s2->peer, s1);
  EXPECT_EQ(s2->scheme, "ws");  // absent field keeps its default
  // The target is an inactive child, so a reference must also reach objects that are switched off.
  EXPECT_EQ(s1->target, first->GetChild(0));
  EXPECT_FALSE(s1->target->activeSelf());
  EXPECT_TRUE(s1->peer_seen_at_awake);
  EXPECT_TRUE(s2->peer_seen_at_awake);
  EXPECT_EQ(Messages(Engine::LogType::Error).size(), 1u);  // the unknown type
  EXPECT_EQ(Engine::SceneManager::activeSceneName(), "start");
}

// One row of the table below: the fields given to Wired and the name of the field that the error
// should report.
struct WiredCase {
  const char* name;
  json fields;
  const char* missing;  // null: every field is set
};

// GoogleTest finds this by argument type and prints the case name instead of the raw content of
// the struct.
void PrintTo(const WiredCase& c, std::ostream* out) { *out << c.name; }

class RequiredReferenceTest : public SceneTest, public ::testing::WithParamInterface<WiredCase> {};

TEST_P(RequiredReferenceTest, UsedUnsetItIsANullReferenceErrorNamingItAndTheSceneRunsOn) {
  const WiredCase& c = GetParam();
  // In this JSON library a braced list made up of pairs that begin with a string becomes an
  // object, and other lists become arrays. The extra braces mark the arrays of objects and
  // components.
  json scene = {{"objects",
                 {{{"name", "settings"}, {"components", {{{"type", "Settings"}, {"id", "s"}}}}},
                  {{"name", "view"}, {"id", "v"}},
                  {{"name", "wired"}, {"components", {{{"type", "Wired"}, {"fields", c.fields}}}}}}}};
  Engine::SceneManager::LoadSceneFromJson("wired", scene);
  auto wired = Object::FindObjectOfType<Wired>();
  ASSERT_TRUE(wired);
  // The error thrown in Awake() does not leave the load: it is logged as an exception and the
  // component still exists.
  const auto errors = Messages(Engine::LogType::Exception);
  if (c.missing == nullptr) {
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(wired->woke);
    EXPECT_FALSE(wired->view->activeSelf());
    return;
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Korvel::NullReferenceError: The field '" + std::string(c.missing) + "' of Wired is not set");
  EXPECT_FALSE(wired->woke);
  // Further frames must not bring the error again, as they would if Awake() were retried.
  Player::RunFrames(2);
  EXPECT_EQ(Messages(Engine::LogType::Exception).size(), 1u);
}

// An absent field, an explicit null, an unknown id and an id of the wrong type all count as unset.
// In the wrong-type case "v" is an object without a Settings, so view resolves, Awake() gets past
// it and the error names settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequiredReferenceTest,
    ::testing::Values(
        WiredCase{"BothSet", {{"settings", {{"ref", "s"}}}, {"view", {{"ref", "v"}}}}, nullptr},
        WiredCase{"NoneSet", json::object(), "view"},
        WiredCase{"ANullReference", {{"settings", {{"ref", "s"}}}, {"view", nullptr}}, "view"},
        WiredCase{"AReferenceToAnotherType", {{"settings", {{"ref", "v"}}}, {"view", {{"ref", "v"}}}}, "settings"},
        WiredCase{"AReferenceToNothing", {{"settings", {{"ref", "nowhere"}}}, {"view", {{"ref", "v"}}}}, "settings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneTest, ARequiredReferenceReadsLikeTheSharedPointerItHolds) {
  // This component is in no scene and was not deserialized, so both references start empty.
  Wired wired;
  EXPECT_FALSE(wired.settings);
  EXPECT_TRUE(wired.settings == nullptr);
  EXPECT_EQ(wired.settings.shared(), nullptr);
  // Testing, comparing and shared() accept an empty reference; dereferencing and Get() throw.
  EXPECT_THROW(*wired.settings, Korvel::NullReferenceError);
  auto target = std::make_shared<Settings>();
  wired.settings = target;
  EXPECT_TRUE(wired.settings);
  EXPECT_TRUE(wired.settings == target);
  EXPECT_EQ(&*wired.settings, target.get());
  EXPECT_EQ(wired.settings.Get(), target);
  EXPECT_STREQ(wired.settings.field(), "settings");
  wired.settings = nullptr;
  EXPECT_THROW((void)wired.settings.Get(), Korvel::NullReferenceError);
}

TEST_F(SceneTest, AFieldOfTheWrongKindFailsTheLoadAndLeavesNothingBehind) {
  auto scene = json::parse(R"({"objects": [{"name": "bad", "components": [
    {"type": "Settings", "fields": {"port": "not a number"}}]}]})");
  // Unlike an unknown type, which is logged and skipped, a value of the wrong kind aborts the
  // whole load. The object was already under construction by then, so the next check looks for
  // remains of it.
  EXPECT_THROW(Engine::SceneManager::LoadSceneFromJson("bad", scene), Korvel::DecodingError);
  EXPECT_TRUE(Object::FindObjectsOfType<Settings>(true).empty());
}

TEST_F(SceneTest, LoadingASceneByNameReplacesAllButKeptObjectsAtTheEndOfTheFrame) {
  Engine::SceneManager::RegisterScene("one", TwoObjectScene());
  Engine::SceneManager::RegisterScene("two", json::parse(R"({"objects": [{"name": "third"}]})"));
  // Outside a frame the load takes effect at once, so "first" can be found below without a step.
  Engine::SceneManager::LoadScene("one");
  auto kept = GameObject::Create("kept");
  kept->AddComponent<Settings>();
  // A component is passed, but it is the object that holds it that is kept.
  Object::DontDestroyOnLoad(kept->GetComponent<Settings>());
  auto first = GameObject::Find("first");

  // Asks for the load from inside a frame, where objects are still being updated. The flag keeps
  // it to one request.
  struct Loader : Engine::Component {
    void Update() override {
      if (!done) Engine::SceneManager::LoadScene("two");
      done = true;
    }
    bool done = false;
  };
  GameObject::Create("loader")->AddComponent<Loader>();
  // The load asked for in Update() is complete when this single step returns.
  Player::Step();
  EXPECT_FALSE(Engine::IsAlive(first));
  EXPECT_NE(GameObject::Find("third"), nullptr);
  EXPECT_EQ(GameObject::Find("kept"), kept);
  EXPECT_TRUE(kept->IsKeptAcrossLoads());
  // The two Settings of scene "one" are gone and "third" has none, which leaves the one on the
  // kept object.
  EXPECT_EQ(Object::FindObjectsOfType<Settings>(true).size(), 1u);

  // An unknown name is logged and the current scene stays.
  Engine::SceneManager::LoadScene("missing");
  EXPECT_NE(GameObject::Find("third"), nullptr);
  EXPECT_EQ(Messages(Engine::LogType::Error).size(), 2u);  // unknown type in "one", then "missing"
}

TEST_F(SceneTest, ScenesAndPrefabsLoadFromSearchFolders) {
  auto folder = std::filesystem::temp_directory_path() / ("korvel-scene-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Names map to files by suffix: "menu" is looked up as menu.scene.json and "Box" as
  // Box.prefab.json.
  std::ofstream(folder / "menu.scene.json") << TwoObjectScene().dump();
  std::ofstream(folder / "Box.prefab.json")
      << R"({"name": "Box", "components": [{"type": "Settings", "fields": {"peer": {"ref": "inner"}}}],
            "children": [{"name": "Inner", "components": [{"type": "Settings", "id": "inner", "fields": {"port": 1}}]}]})";
  Engine::SceneManager::AddSearchPath(folder.string());
  Engine::Resources::AddSearchPath(folder.string());

  Engine::SceneManager::LoadScene("menu");
  EXPECT_NE(GameObject::Find("first"), nullptr);

  auto prefab = Engine::Resources::Load("Box");
  ASSERT_NE(prefab, nullptr);
  EXPECT_EQ(Engine::Resources::Load("Nothing"), nullptr);
  // With a component type given, the result is that component on the new copy. The second call
  // also sets the parent.
  auto a = Engine::Instantiate<Settings>(prefab);
  auto b = Engine::Instantiate<Settings>(prefab, GameObject::Find("first"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->peer->gameObject()->parent(), a->gameObject());  // references point into the copy
  EXPECT_EQ(b->peer->port, 1);
  EXPECT_EQ(b->gameObject()->parent(), GameObject::Find("first"));
  // A missing prefab loads as null, and passing that null on is an error at this point.
  EXPECT_THROW(Engine::Instantiate(nullptr), Korvel::ArgumentNullError);
  std::filesystem::remove_all(folder);
}

// Scene and prefab files come with the content package: one nested 100,000 deep is a decoding
// error of the file, like any other that is not JSON.
TEST_F(SceneTest, SceneAndPrefabFilesNestedTooDeepAreDecodingErrors) {
  const auto folder = std::filesystem::temp_directory_path() / ("korvel-deep-scene-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string documents[] = {
      deep,
      R"({"objects": [{"name": "a", "components": [{"type": "Settings", "fields": {"names": )" + deep + "}}]}]}",
  };
  for (const std::string& document : documents) {
    std::ofstream(folder / "deep.scene.json", std::ios::trunc) << document;
    std::ofstream(folder / "Deep.prefab.json", std::ios::trunc) << document;
    EXPECT_THROW(Engine::SceneManager::LoadSceneFromFile((folder / "deep.scene.json").string()),
                 Korvel::DecodingError);
    EXPECT_THROW((void)Engine::Prefab::FromFile((folder / "Deep.prefab.json").string()), Korvel::DecodingError);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(SceneTest, MessageToAnObjectByNameArrivesOnTheNextFrame) {
  Engine::SceneManager::LoadSceneFromJson("start", TwoObjectScene());
  Engine::SendMessageToObject("second", "onMessage", "hello");
  // A message to an unknown name is dropped with a warning, not an error.
  Engine::SendMessageToObject("nobody", "onMessage", "lost");
  auto s2 = GameObject::Find("second")->GetComponent<Settings>();
  EXPECT_TRUE(s2->messages.empty());
  Player::Step();
  EXPECT_EQ(s2->messages, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(Messages(Engine::LogType::Warning).size(), 1u);
}

}  // namespace

namespace {

// Stands in for the built-in type and is told apart from it by the cast below.
class OwnText : public Engine::Component {};

TEST_F(SceneTest, ATypeRegisteredUnderABuiltInNameKeepsIt) {
  // The registry is process-wide: put the engine's own text back for the tests that follow.
  struct RestoreBuiltinText {
    // A destructor does this so that the built-in type comes back however the test body is left.
    ~RestoreBuiltinText() { Engine::ComponentRegistry::Register<Engine::Text>("Text"); }
  } restore;
  Engine::ComponentRegistry::Register<OwnText>("Text");
  auto created = Engine::ComponentRegistry::Create("Text");
  EXPECT_NE(std::dynamic_pointer_cast<OwnText>(created), nullptr);
  // Replacing one built-in name must leave the others registered.
  EXPECT_TRUE(Engine::ComponentRegistry::Has("Button"));
}

}  // namespace
