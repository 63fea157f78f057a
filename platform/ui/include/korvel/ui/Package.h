#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/common/Json.h"
#include "korvel/ui/Container.h"

namespace Ui {

/// Stands in for the UI toolkit's packages: named component descriptions loaded from a JSON file.
///
///     { "name": "Loading",
///       "components": {
///         "Main": { "width": 720, "height": 1280,
///                   "controllers": [ { "name": "c1", "pages": ["boot", "hint"], "selected": 0 } ],
///                   "children": [ { "type": "text", "name": "title", "text": "...", "format": { "size": 24 } },
///                                 { "type": "component", "name": "hint", "src": "HintBox",
///                                   "shownOn": { "controller": "c1", "pages": [1] } } ] },
///         "HintBox": { ... } } }
///
/// Child types: "component", "button" (with "title"), "text", "textInput" (with "prompt",
/// "maxLength"), "graph". A component child takes its children and controllers from "src" (a
/// component of the same package) or inline. Every element may give "name", "x", "y", "z",
/// "width", "height", "pivot" {"x","y"}, "visible" and "shownOn" (a controller of its parent by
/// name or index, and page indices).
///
/// Thread: engine main thread only.
class Package {
 public:
  /// Loads a package file (once; a second call with the same package name returns it). A file
  /// that cannot be read or is malformed raises `Korvel::DecodingError`.
  static std::shared_ptr<Package> AddPackage(const std::string& path);
  static std::shared_ptr<Package> AddPackage(const nlohmann::json& description);
  [[nodiscard]] static std::shared_ptr<Package> GetByName(std::string_view name);
  static void RemoveAllPackages();
  /// Folders where `AddPackage` looks for relative paths ("<path>" and "<path>.ui.json").
  static void AddSearchPath(std::string folder);

  /// A new element tree of component `component` of package `package`, or null when either is
  /// unknown.
  [[nodiscard]] static std::shared_ptr<Container> CreateObject(std::string_view package, std::string_view component);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] std::shared_ptr<Container> CreateObject(std::string_view component) const;

 private:
  std::string name_;
  nlohmann::json components_;
};

}  // namespace Ui
