/*
 * Finds scenes and prefabs by name and hands their JSON object descriptions to the World, which
 * builds them. Both lookups try a table of registered entries first and then the search folders in
 * the order they were added. Loading a scene replaces the active one, whereas Instantiate adds a
 * single object tree under an optional parent. Prefabs read from a folder are cached in their
 * table; scene files are read anew on each lookup.
 */
#include "korvel/engine/SceneManager.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "detail/World.h"
#include "korvel/common/Errors.h"
#include "korvel/common/RegularFile.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Resources.h"

namespace Engine {

namespace detail {

nlohmann::json ReadJsonFile(const std::string& path) {
  // Outside the try, so a failure to read the file keeps its own error; only bad JSON is turned
  // into a DecodingError that names the path.
  const std::string text = Korvel::ReadRegularFile(path, "file");
  try {
    return Korvel::ParseJson(text);
  } catch (const nlohmann::json::exception& error) {
    throw Korvel::DecodingError("'" + path + "' is not valid JSON: " + error.what());
  }
}

}  // namespace detail

namespace {

struct SceneTable {
  std::vector<std::string> folders;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, nlohmann::json, std::less<>> registered;
};

SceneTable& Scenes() {
  static SceneTable table;
  return table;
}

std::optional<nlohmann::json> FindScene(std::string_view name) {
  auto& table = Scenes();
  if (auto it = table.registered.find(name); it != table.registered.end()) return it->second;
  for (const auto& folder : table.folders) {
    auto path = std::filesystem::path(folder) / (std::string(name) + ".scene.json");
    // The first folder with a matching file decides: if that file is malformed the error leaves
    // the search, and later folders are not tried.
    if (std::filesystem::is_regular_file(path)) return detail::ReadJsonFile(path.string());
  }
  return std::nullopt;
}

// Accepts a bare list or an object with "objects". The result refers into the argument, which must
// stay alive while it is used.
const nlohmann::json& ObjectsOf(const nlohmann::json& scene) {
  if (scene.is_array()) return scene;
  if (scene.is_object()) {
    if (auto it = scene.find("objects"); it != scene.end()) return *it;
  }
  throw Korvel::DecodingError("a scene holds a list 'objects'");
}

}  // namespace

void SceneManager::LoadScene(std::string_view name) {
  auto& world = detail::World::Get();
  std::optional<nlohmann::json> scene;
  try {
    // Looked up even in mid-frame, so an unknown name or unreadable file is logged at the call
    // that asked for it.
    scene = FindScene(name);
  } catch (const std::exception& error) {
    Debug::LogError("Scene '" + std::string(name) + "' couldn't be loaded: " + error.what());
    return;
  }
  if (!scene) {
    Debug::LogError("Scene '" + std::string(name) +
                    "' couldn't be loaded because it has not been added to the build settings or the search folders.");
    return;
  }
  if (world.in_frame) {
    // Only the name is kept, and a later call in the same frame overwrites it.
    world.pending_scene = std::string(name);
    return;
  }
  LoadSceneFromJson(std::string(name), *scene);
}

// Unlike LoadScene, this replaces the scene at once and lets errors reach the caller.
void SceneManager::LoadSceneFromFile(const std::string& path) {
  auto scene = detail::ReadJsonFile(path);
  auto name = std::filesystem::path(path).filename().string();
  // Cut at the first dot: "town.scene.json" becomes "town", and "level.1.scene.json" becomes
  // "level".
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  LoadSceneFromJson(std::move(name), scene);
}

void SceneManager::LoadSceneFromJson(std::string name, const nlohmann::json& scene) {
  auto& world = detail::World::Get();
  // Checked before unloading, so a scene without objects throws while the current one is still
  // intact.
  const nlohmann::json& objects = ObjectsOf(scene);
  world.UnloadScene();
  world.active_scene = std::move(name);
  world.Build(objects, nullptr);
}

void SceneManager::AddSearchPath(std::string folder) { Scenes().folders.push_back(std::move(folder)); }

void SceneManager::RegisterScene(std::string name, nlohmann::json scene) {
  Scenes().registered[std::move(name)] = std::move(scene);
}

std::string SceneManager::activeSceneName() { return detail::World::Get().active_scene; }

// ---------------------------------------------------------------------------------------------

namespace {
struct ResourceTable {
  std::vector<std::string> folders;
  // Holds prefabs added by Register as well as those Load has read from folders.
  std::map<std::string, std::shared_ptr<Prefab>, std::less<>> registered;
};
ResourceTable& ResourcesTable() {
  static ResourceTable table;
  return table;
}
}  // namespace

std::shared_ptr<Prefab> Prefab::FromFile(const std::string& path) {
  auto root = detail::ReadJsonFile(path);
  auto name = std::filesystem::path(path).filename().string();
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return std::make_shared<Prefab>(std::move(name), std::move(root));
}

namespace {

// Walks an object description as the scene builder reads it; what the builder would refuse as
// malformed is left for it to refuse.
void CollectUnregisteredTypes(const nlohmann::json& object, std::vector<std::string>& found) {
  if (!object.is_object()) return;
  if (auto components = object.find("components"); components != object.end() && components->is_array()) {
    for (const auto& entry : *components) {
      if (!entry.is_object()) continue;
      const auto type = entry.find("type");
      // An entry without a string type is looked up under an empty name, so it can show up in the
      // list as one.
      const std::string name = type != entry.end() && type->is_string() ? type->get<std::string>() : std::string();
      // Each name is listed once, in order of first appearance: A, B, A gives A, B.
      if (!ComponentRegistry::Has(name) && std::find(found.begin(), found.end(), name) == found.end()) {
        found.push_back(name);
      }
    }
  }
  if (auto children = object.find("children"); children != object.end() && children->is_array()) {
    for (const auto& child : *children) CollectUnregisteredTypes(child, found);
  }
}

// A prefab's objects: the list under "objects", or the root itself as the one object.
nlohmann::json PrefabObjects(const nlohmann::json& root) {
  // The contains test must come first, as reading a missing key from a const JSON object is
  // undefined.
  if (root.is_object() && root.contains("objects")) return root["objects"];
  nlohmann::json one = nlohmann::json::array();
  one.push_back(root);
  return one;
}

}  // namespace

std::vector<std::string> Prefab::UnregisteredComponentTypes() const {
  std::vector<std::string> found;
  const nlohmann::json objects = PrefabObjects(root_);
  if (objects.is_array()) {
    for (const auto& object : objects) CollectUnregisteredTypes(object, found);
  }
  return found;
}

std::shared_ptr<Prefab> Resources::Load(std::string_view name) {
  auto& table = ResourcesTable();
  if (auto it = table.registered.find(name); it != table.registered.end()) return it->second;
  for (const auto& folder : table.folders) {
    auto path = std::filesystem::path(folder) / (std::string(name) + ".prefab.json");
    if (std::filesystem::is_regular_file(path)) {
      auto prefab = Prefab::FromFile(path.string());
      // Later loads share this instance, and changes to the file go unseen. A failed search is not
      // remembered, so a folder added afterwards can still supply the name.
      table.registered.emplace(std::string(name), prefab);
      return prefab;
    }
  }
  return nullptr;
}

void Resources::AddSearchPath(std::string folder) { ResourcesTable().folders.push_back(std::move(folder)); }

void Resources::Register(std::string name, nlohmann::json root) {
  // The name is copied here because the next line moves it into the key. Callers that hold an
  // earlier prefab of this name keep it.
  auto prefab = std::make_shared<Prefab>(name, std::move(root));
  ResourcesTable().registered[std::move(name)] = std::move(prefab);
}

std::shared_ptr<GameObject> Instantiate(const std::shared_ptr<Prefab>& prefab,
                                        const std::shared_ptr<GameObject>& parent) {
  if (!prefab) throw Korvel::ArgumentNullError("prefab");
  const nlohmann::json one = PrefabObjects(prefab->root());
  // Checked before Build, so a prefab with no root or several adds nothing to the world.
  if (one.size() != 1) throw Korvel::DecodingError("a prefab holds exactly one root object");
  auto built = detail::World::Get().Build(one, parent);
  return built.empty() ? nullptr : built.front();
}

}  // namespace Engine
