#pragma once

#include <string>
#include <string_view>

#include "korvel/common/Json.h"

namespace Engine {

/// Stands in for the engine's scene manager. Loads scenes by name, single mode: the named scene replaces every loaded
/// object except those kept across loads.
///
/// Scene files are JSON ("<name>.scene.json" in a search folder, or registered in memory):
///
///     { "objects": [ { "name": "Launcher", "id": "launcher", "active": true,
///                      "components": [ { "type": "LoadDll", "id": "...", "fields": { ... } } ],
///                      "children": [ ... ] } ] }
///
/// Components are created by their registered type name (`ComponentRegistry`); a field
/// `{ "ref": "<id>" }` refers to the object or component with that id in the same file.
///
/// Thread: engine main thread only.
class SceneManager {
 public:
  /// Loads at the end of the current frame (at once when no frame is running). An unknown name
  /// logs an error and keeps the current scene.
  static void LoadScene(std::string_view name);
  /// Loads a scene file at once (the shell's start scene, tests). Errors in the file raise
  /// `Korvel::DecodingError`; an unknown component type logs an error and is skipped.
  static void LoadSceneFromFile(const std::string& path);
  static void LoadSceneFromJson(std::string name, const nlohmann::json& scene);

  static void AddSearchPath(std::string folder);
  static void RegisterScene(std::string name, nlohmann::json scene);
  /// The name of the loaded scene ("" before the first load).
  static std::string activeSceneName();
};

}  // namespace Engine
