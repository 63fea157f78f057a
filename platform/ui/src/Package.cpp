/*
 * Loads UI packages from JSON and builds element trees from the components they describe. Adding a
 * package checks just its outer shape and keeps the components as raw JSON in a process-wide
 * registry, keyed by the package's name. Creating an object walks that JSON and makes a new tree
 * on each call, so a bad element type or an unknown controller surfaces there and not at load
 * time. Search folders must be added before loading a relative path that depends on them.
 */
#include "korvel/ui/Package.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "korvel/common/Errors.h"
#include "korvel/common/RegularFile.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/TextField.h"

namespace Ui {

namespace {

struct Registry {
  // The transparent comparator lets GetByName look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<Package>, std::less<>> packages;
  std::vector<std::string> folders;
};

Registry& Packages() {
  static Registry registry;
  return registry;
}

// A missing or non-object "format" gives the defaults, and so does each absent key: {"size": 20}
// yields size 20, black, left-aligned, default font. Any "align" other than "center" or "right"
// counts as left.
TextFormat ReadFormat(const nlohmann::json& description) {
  TextFormat format;
  auto it = description.find("format");
  if (it == description.end() || !it->is_object()) return format;
  format.size = it->value("size", format.size);
  if (auto color = it->find("color"); color != it->end()) color->get_to(format.color);
  const std::string align = it->value("align", std::string("left"));
  format.align = align == "center" ? AlignType::Center : align == "right" ? AlignType::Right : AlignType::Left;
  format.font = it->value("font", std::string());
  return format;
}

// Absent width, height and name keep what the element already has, so whatever the caller set
// beforehand serves as the default. Position falls back to 0 and visibility to true.
void ReadCommon(const nlohmann::json& description, Element& element) {
  element.name = description.value("name", element.name);
  element.data = description.value("data", std::string());
  element.SetPosition(description.value("x", 0.0f), description.value("y", 0.0f), description.value("z", 0.0f));
  element.SetSize(description.value("width", element.width()), description.value("height", element.height()));
  if (auto pivot = description.find("pivot"); pivot != description.end()) {
    element.SetPivot(pivot->value("x", 0.0f), pivot->value("y", 0.0f));
  }
  element.SetVisible(description.value("visible", true));
}

}  // namespace

std::shared_ptr<Package> Package::AddPackage(const std::string& path) {
  // Candidates stand in order of preference. With one folder "ui", the path "menu" tries menu,
  // menu.ui.json, ui/menu, then ui/menu.ui.json. An absolute path skips the folders.
  std::vector<std::filesystem::path> candidates{path, path + ".ui.json"};
  if (std::filesystem::path(path).is_relative()) {
    for (const auto& folder : Packages().folders) {
      candidates.push_back(std::filesystem::path(folder) / path);
      candidates.push_back(std::filesystem::path(folder) / (path + ".ui.json"));
    }
  }
  // The first regular file decides: if it fails to parse, the error is thrown and later candidates
  // are not tried.
  for (const auto& candidate : candidates) {
    if (!std::filesystem::is_regular_file(candidate)) continue;
    nlohmann::json description;
    try {
      description = Korvel::ParseJson(Korvel::ReadRegularFile(candidate, "UI package"));
    } catch (const nlohmann::json::exception& error) {
      throw Korvel::DecodingError("UI package '" + candidate.string() + "' is not valid JSON: " + error.what());
    }
    return AddPackage(description);
  }
  throw Korvel::DecodingError("UI package '" + path + "' not found");
}

std::shared_ptr<Package> Package::AddPackage(const nlohmann::json& description) {
  if (!description.is_object() || !description.contains("name") || !description["name"].is_string() ||
      !description.contains("components") || !description["components"].is_object()) {
    throw Korvel::DecodingError("a UI package has a text 'name' and an object 'components'");
  }
  const std::string name = description["name"].get<std::string>();
  auto& packages = Packages().packages;
  // The first package registered under a name wins; a second description with that name is ignored
  // and the existing package returned.
  if (auto it = packages.find(name); it != packages.end()) return it->second;
  auto package = std::make_shared<Package>();
  package->name_ = name;
  package->components_ = description["components"];
  packages.emplace(name, package);
  return package;
}

std::shared_ptr<Package> Package::GetByName(std::string_view name) {
  auto& packages = Packages().packages;
  auto it = packages.find(name);
  return it == packages.end() ? nullptr : it->second;
}

// Search folders stay registered. A package that a caller still holds lives on, but can no longer
// be found by name.
void Package::RemoveAllPackages() { Packages().packages.clear(); }

void Package::AddSearchPath(std::string folder) { Packages().folders.push_back(std::move(folder)); }

// Null means either an unknown package or an unknown component; a faulty description throws
// instead.
std::shared_ptr<Container> Package::CreateObject(std::string_view package, std::string_view component) {
  auto found = GetByName(package);
  return found ? found->CreateObject(component) : nullptr;
}

std::shared_ptr<Container> Package::CreateObject(std::string_view component) const {
  auto it = components_.find(component);
  if (it == components_.end()) return nullptr;

  int depth = 0;
  // The two functions call each other, so both are declared before either is assigned. They
  // capture locals by reference and must not outlive this call.
  std::function<void(const nlohmann::json&, Container&)> fill;
  std::function<std::shared_ptr<Element>(const nlohmann::json&)> make;

  fill = [&](const nlohmann::json& description, Container& target) {
    // Counts "src" links and nested children alike, which stops a component that includes itself:
    // its 33rd nested entry throws.
    if (++depth > 32) throw Korvel::DecodingError("UI package '" + name_ + "': components nest too deep");
    if (auto src = description.find("src"); src != description.end() && src->is_string()) {
      auto source = components_.find(src->get<std::string>());
      if (source == components_.end())
        throw Korvel::DecodingError("UI package '" + name_ + "': no component " + src->dump());
      // The source is filled in first, so its controllers and children precede the description's
      // own. Its size, position and other common properties are not taken over.
      fill(*source, target);
    }
    // Controllers come before children because a child's "shownOn" rule looks them up in the
    // target.
    if (auto controllers = description.find("controllers"); controllers != description.end()) {
      for (const auto& entry : *controllers) {
        auto pages = entry.value("pages", std::vector<std::string>{"0", "1"});
        const int selected = entry.value("selected", 0);
        // An empty page list still accepts index 0; with two pages, 0 and 1 pass and 2 throws.
        if (selected < 0 || static_cast<std::size_t>(selected) >= std::max<std::size_t>(pages.size(), 1))
          throw Korvel::DecodingError("UI package '" + name_ + "': selected page " + std::to_string(selected) +
                                      " is not a page of its controller");
        // The default name continues the target's count: after one controller taken from "src",
        // the next unnamed one is "c2".
        auto controller = std::make_shared<Controller>(
            entry.value("name", std::string("c") + std::to_string(target.numControllers() + 1)), std::move(pages));
        if (selected != 0) controller->SetSelectedIndex(selected);
        target.AddController(std::move(controller));
      }
    }
    if (auto children = description.find("children"); children != description.end()) {
      for (const auto& entry : *children) {
        auto child = make(entry);
        target.AddChild(child);
        if (auto shown = entry.find("shownOn"); shown != entry.end()) {
          if (!shown->is_object() || !shown->contains("controller"))
            throw Korvel::DecodingError("UI package '" + name_ + "': a shownOn rule names no controller");
          std::shared_ptr<Controller> controller;
          const auto& which = shown->at("controller");
          if (which.is_string()) controller = target.GetController(which.get<std::string>());
          if (which.is_number_integer()) controller = target.GetControllerAt(which.get<std::size_t>());
          if (!controller)
            throw Korvel::DecodingError("UI package '" + name_ + "': unknown controller " + which.dump());
          child->SetShownOnPages(controller, shown->value("pages", std::vector<int>{}));
        }
      }
    }
    // Undone on leaving, so the limit bounds nesting and not the total number of elements. A throw
    // skips this, which is harmless as the counter belongs to one call.
    --depth;
  };

  make = [&](const nlohmann::json& description) -> std::shared_ptr<Element> {
    if (!description.is_object())
      throw Korvel::DecodingError("UI package '" + name_ + "': an element must be an object");
    const std::string type = description.value("type", std::string("component"));
    std::shared_ptr<Element> element;
    if (type == "component" || type == "button") {
      std::shared_ptr<Container> container;
      if (type == "button") {
        auto button = std::make_shared<Button>();
        button->title = description.value("title", std::string());
        container = button;
      } else {
        container = std::make_shared<Container>();
      }
      fill(description, *container);
      element = container;
    } else if (type == "text") {
      auto text = std::make_shared<TextField>();
      text->textFormat = ReadFormat(description);
      text->SetText(description.value("text", std::string()));
      element = text;
    } else if (type == "textInput") {
      auto input = std::make_shared<TextInput>();
      input->textFormat = ReadFormat(description);
      input->SetText(description.value("text", std::string()));
      input->promptText = description.value("prompt", std::string());
      input->maxLength = description.value("maxLength", 0);
      input->displayAsPassword = description.value("password", false);
      element = input;
    } else if (type == "graph") {
      element = std::make_shared<Graph>();
    } else {
      throw Korvel::DecodingError("UI package '" + name_ + "': unknown element type '" + type + "'");
    }
    ReadCommon(description, *element);
    return element;
  };

  auto root = std::make_shared<Container>();
  root->name = std::string(component);
  try {
    fill(*it, *root);
    ReadCommon(*it, *root);
  } catch (const nlohmann::json::exception& error) {
    throw Korvel::DecodingError("UI package '" + name_ + "': " + error.what());
  }
  if (!it->contains("name")) root->name = std::string(component);
  return root;
}

}  // namespace Ui
