#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/SceneRef.h"

namespace Engine {

/// Stands in for the engine's stored component settings: the fields stored for one component
/// in a scene or prefab file, handed to
/// `Component::Deserialize`. A field that is absent (or null) leaves the member as it is.
///
/// References (`{ "ref": "<id>" }`) are resolved after every object of the file exists, before
/// any component wakes: the target is the object or component with that id; for a component
/// type and an object id, the object's first component of that type.
///
/// Thread: engine main thread only.
class SerializedFields {
 public:
  struct Target {
    std::shared_ptr<GameObject> object;
    std::shared_ptr<Component> component;
  };
  using Lookup = std::function<Target(const std::string& id)>;

  SerializedFields(const nlohmann::json& fields, std::vector<std::function<void()>>& deferred, Lookup lookup)
      : fields_(fields), deferred_(deferred), lookup_(std::move(lookup)) {}

  [[nodiscard]] const nlohmann::json& json() const noexcept { return fields_; }
  [[nodiscard]] bool Has(std::string_view name) const {
    auto it = fields_.find(name);
    return it != fields_.end() && !it->is_null();
  }

  /// Reads a plain value (number, text, list, record) into `out`; a value of the wrong kind
  /// raises `Korvel::DecodingError` naming the field.
  template <class T>
  void Read(std::string_view name, T& out) const {
    auto it = fields_.find(name);
    if (it == fields_.end() || it->is_null()) return;
    try {
      it->get_to(out);
    } catch (const nlohmann::json::exception& error) {
      throw Korvel::DecodingError("field '" + std::string(name) + "': " + error.what());
    }
  }

  /// Binds a reference field to `out`, resolved once the file's objects exist. `out` must stay
  /// valid until then (a member of the component being read). The member holds its target:
  /// components that refer to each other let go of the reference in `OnDestroy`.
  template <class T>
  void Ref(std::string_view name, std::shared_ptr<T>& out) {
    auto it = fields_.find(name);
    if (it == fields_.end() || it->is_null()) return;
    RefValue(*it, out);
  }
  /// Binds a field the scene must set, under the field's own name (`SceneRef::field()`). A
  /// reference that is absent, null or names nothing of type `T` leaves it unset.
  template <class T>
  void Ref(SceneRef<T>& out) {
    auto it = fields_.find(std::string_view(out.field()));
    if (it == fields_.end() || it->is_null()) return;
    Bind<T>(*it, out);
  }
  template <class T>
  void RefList(std::string_view name, std::vector<std::shared_ptr<T>>& out) {
    auto it = fields_.find(name);
    if (it == fields_.end() || !it->is_array()) return;
    out.assign(it->size(), nullptr);
    for (std::size_t i = 0; i < it->size(); ++i) RefValue((*it)[i], out[i]);
  }
  /// Runs `step` once every reference bound so far has been resolved (still before waking).
  void Then(std::function<void()> step) { deferred_.push_back(std::move(step)); }

  /// Binds one reference value found anywhere inside the fields (a list entry, a record member).
  template <class T>
  void RefValue(const nlohmann::json& value, std::shared_ptr<T>& out) {
    Bind<T>(value, out);
  }

 private:
  // `Out` is a shared pointer or a scene reference to T; either takes the resolved target.
  template <class T, class Out>
  void Bind(const nlohmann::json& value, Out& out) {
    if (!value.is_object() || !value.contains("ref") || !value["ref"].is_string()) {
      throw Korvel::DecodingError("a reference must look like {\"ref\": \"<id>\"}: " + value.dump());
    }
    std::string id = value["ref"].get<std::string>();
    deferred_.push_back([this_lookup = lookup_, id, &out] { out = Resolve<T>(this_lookup(id)); });
  }

  template <class T>
  static std::shared_ptr<T> Resolve(const Target& target) {
    if constexpr (std::is_same_v<T, GameObject>) {
      if (target.object) return target.object;
      return target.component ? target.component->gameObject() : nullptr;
    } else {
      if (target.component) return std::dynamic_pointer_cast<T>(target.component);
      return target.object ? target.object->template GetComponent<T>() : nullptr;
    }
  }

  const nlohmann::json& fields_;
  std::vector<std::function<void()>>& deferred_;
  Lookup lookup_;
};

}  // namespace Engine
