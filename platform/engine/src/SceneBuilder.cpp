// Building object trees from scene and prefab descriptions.
#include <map>

#include "detail/World.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/SerializedFields.h"

namespace Engine::detail {

namespace {

// What one Build call gathers. The ids map serves references between objects, deferred holds work
// that must wait until all objects exist, created_roots is both the result and the list to undo on
// failure, and kept lists the roots to move out of the scene at the end.
struct BuildState {
  std::map<std::string, SerializedFields::Target> ids;
  std::vector<std::function<void()>> deferred;
  std::vector<std::shared_ptr<GameObject>> created_roots;
  std::vector<std::shared_ptr<GameObject>> kept;
};

void RegisterId(BuildState& state, const nlohmann::json& description, SerializedFields::Target target) {
  auto it = description.find("id");
  // An id is optional, and null counts as none. Objects and components share one id space, so a
  // component may not reuse the id of an object in the same build.
  if (it == description.end() || it->is_null()) return;
  if (!it->is_string()) throw Korvel::DecodingError("an id must be a text: " + it->dump());
  auto [slot, inserted] = state.ids.emplace(it->get<std::string>(), std::move(target));
  if (!inserted) throw Korvel::DecodingError("duplicate id '" + slot->first + "'");
}

}  // namespace

std::vector<std::shared_ptr<GameObject>> World::Build(const nlohmann::json& objects,
                                                      const std::shared_ptr<GameObject>& parent) {
  if (!objects.is_array()) throw Korvel::DecodingError("a list of objects is expected");
  BuildState state;
  auto lookup = [&state](const std::string& id) -> SerializedFields::Target {
    auto it = state.ids.find(id);
    // An unknown id gives an empty target and a warning, so one dangling reference does not fail
    // the whole build.
    if (it == state.ids.end()) {
      Debug::LogWarning("reference to unknown id '" + id + "'");
      return {};
    }
    return it->second;
  };

  // A std::function, because the lambda calls itself for children. The flag top marks entries of
  // the outer list; children are reached through their parent and are not recorded as roots.
  std::function<void(const nlohmann::json&, const std::shared_ptr<GameObject>&, bool)> create =
      [&](const nlohmann::json& description, const std::shared_ptr<GameObject>& under, bool top) {
        if (!description.is_object()) throw Korvel::DecodingError("an object description must be a JSON object");
        // Created with building set, so that attached components do not wake before their fields
        // are read and references resolved.
        auto object = NewObject(description.value("name", std::string("GameObject")), true);
        // Recorded before the steps below that can throw, so the catch block finds this object and
        // takes it down.
        if (top) state.created_roots.push_back(object);
        if (under) {
          Reparent(object, under);
        } else if (description.value("dontDestroyOnLoad", false)) {
          state.kept.push_back(object);
        }
        object->active_ = description.value("active", true);
        RegisterId(state, description, {object, nullptr});

        if (auto components = description.find("components"); components != description.end()) {
          if (!components->is_array()) throw Korvel::DecodingError("'components' must be a list");
          for (const auto& entry : *components) {
            const std::string type = entry.value("type", std::string());
            auto component = ComponentRegistry::Create(type);
            if (!component) {
              Debug::LogError("unknown component type '" + type + "' on object '" + object->name + "'");
              continue;
            }
            AttachComponent(*object, component);
            RegisterId(state, entry, {object, component});
            static const nlohmann::json no_fields = nlohmann::json::object();
            auto fields_it = entry.find("fields");
            // Missing or malformed fields become an empty object, so Deserialize still runs for
            // the component.
            const nlohmann::json& fields = fields_it != entry.end() && fields_it->is_object() ? *fields_it : no_fields;
            SerializedFields reader(fields, state.deferred, lookup);
            try {
              component->Deserialize(reader);
            } catch (const std::exception& error) {
              throw Korvel::DecodingError("component '" + type + "' on object '" + object->name + "': " + error.what());
            }
          }
        }
        if (auto children = description.find("children"); children != description.end()) {
          if (!children->is_array()) throw Korvel::DecodingError("'children' must be a list");
          for (const auto& child : *children) create(child, object, false);
        }
      };

  try {
    for (const auto& description : objects) create(description, parent, true);
    // Runs after the last description has been created, when the ids are complete, so an early
    // object can refer to one further down the list.
    for (auto& resolve : state.deferred) resolve();
  } catch (...) {
    // Takes the children down too. The build has woken no component yet, so OnDestroy is not
    // called on them.
    for (auto& root : state.created_roots) DestroyObjectTree(root);
    throw;
  }
  // Moved to the kept list before FinishBuilding wakes anything, so code in Awake already finds
  // these roots kept.
  for (auto& root : state.kept) Keep(root);
  FinishBuilding(state.created_roots);
  return state.created_roots;
}

}  // namespace Engine::detail
