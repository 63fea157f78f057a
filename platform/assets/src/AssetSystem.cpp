/*
 * Keeps one process-wide registry of packages by name, with the clock and completion queue handed
 * to each package it creates. Most calls go through `Require`, which throws until `Initialize` has
 * run and again after `Destroy`. Nothing here locks the registry, so calls must not overlap across
 * threads.
 */
#include "korvel/assets/AssetSystem.h"

#include <map>

#include "detail/PackageCore.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace {

struct SystemState {
  const Clock* clock = nullptr;
  std::shared_ptr<CompletionQueue> queue;
  std::map<std::string, std::shared_ptr<Package>> packages;
  std::shared_ptr<Package> defaultPackage;
};

// A null pointer means not initialised; there is no separate flag.
std::unique_ptr<SystemState>& State() {
  static std::unique_ptr<SystemState> state;
  return state;
}

// Held outside `SystemState`, so a handler can be set before `Initialize` and stays set after
// `Destroy`.
std::function<void(const std::string&)>& WarningHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

SystemState& Require() {
  if (!State()) throw InvalidOperationError("the asset system is not initialised");
  return *State();
}

}  // namespace

void AssetSystem::Initialize(const Clock& clock) {
  // A repeated call keeps the existing packages and the first clock; the new argument is ignored.
  if (State()) return;
  auto state = std::make_unique<SystemState>();
  // Only the address is kept, so the clock must outlive the state.
  state->clock = &clock;
  state->queue = std::make_shared<CompletionQueue>();
  State() = std::move(state);
}

bool AssetSystem::Initialized() { return State() != nullptr; }

void AssetSystem::Destroy() {
  // Emptying the global first makes `Initialized` return false while the packages are being
  // released.
  std::unique_ptr<SystemState> state = std::move(State());
  // Packages go first so their I/O threads stop before the queue they post into.
  if (state) {
    state->defaultPackage.reset();
    state->packages.clear();
  }
}

std::shared_ptr<Package> AssetSystem::CreatePackage(const std::string& packageName) {
  SystemState& state = Require();
  // The name becomes part of cache file names, such as "<name>.installed".
  if (!IsSafeVersion(packageName)) throw ArgumentError("unsuitable package name: " + packageName, "packageName");
  if (state.packages.count(packageName) != 0) throw InvalidOperationError("package exists already: " + packageName);
  auto package =
      std::make_shared<Package>(std::make_shared<detail::PackageCore>(packageName, state.queue, *state.clock));
  state.packages.emplace(packageName, package);
  return package;
}

std::shared_ptr<Package> AssetSystem::GetPackage(const std::string& packageName) {
  auto package = TryGetPackage(packageName);
  if (!package) throw KeyNotFoundError("no package named " + packageName);
  return package;
}

std::shared_ptr<Package> AssetSystem::TryGetPackage(const std::string& packageName) {
  SystemState& state = Require();
  auto it = state.packages.find(packageName);
  // An unknown name gives null, but an uninitialised system still throws.
  return it == state.packages.end() ? nullptr : it->second;
}

// Null clears the default; the package is not checked against the registry.
void AssetSystem::SetDefaultPackage(std::shared_ptr<Package> package) { Require().defaultPackage = std::move(package); }

std::shared_ptr<Package> AssetSystem::DefaultPackage() { return Require().defaultPackage; }

std::size_t AssetSystem::Poll() { return State() ? State()->queue->Poll() : 0; }

std::shared_ptr<CompletionQueue> AssetSystem::Queue() { return Require().queue; }

void AssetSystem::SetWarningHandler(std::function<void(const std::string&)> handler) {
  WarningHandler() = std::move(handler);
}

void detail::Warn(const std::string& text) {
  // Without a handler the text is dropped.
  if (WarningHandler()) WarningHandler()(text);
}

}  // namespace Korvel::Assets
