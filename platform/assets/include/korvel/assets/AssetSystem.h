#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/assets/CompletionQueue.h"
#include "korvel/assets/Package.h"
#include "korvel/common/Clock.h"

namespace Korvel::Assets {

/// The process-wide entry to the asset-package system: its packages, its default package and the
/// completion queue every operation completes through.
///
/// The owner's thread (the engine's main thread) calls `Poll` once per frame; operations,
/// downloader callbacks and awaiting coroutines all run inside it.
///
/// Thread safety: owner's thread only.
class AssetSystem {
 public:
  /// Starts the system. `clock` times stalled transfers and outlives the system. A second call
  /// while initialised does nothing.
  static void Initialize(const Clock& clock = Clock::System());
  [[nodiscard]] static bool Initialized();
  /// Drops every package and queued completion; open transfers are aborted.
  static void Destroy();

  /// Creates a package. Throws `Korvel::InvalidOperationError` when the system is not initialised
  /// or the name is taken, `Korvel::ArgumentError` for a name unusable in file names.
  static std::shared_ptr<Package> CreatePackage(const std::string& packageName);
  /// The package of that name. Throws `Korvel::KeyNotFoundError` when there is none.
  static std::shared_ptr<Package> GetPackage(const std::string& packageName);
  /// The package of that name, or none.
  static std::shared_ptr<Package> TryGetPackage(const std::string& packageName);
  static void SetDefaultPackage(std::shared_ptr<Package> package);
  /// The default package, or none.
  static std::shared_ptr<Package> DefaultPackage();

  /// Runs the completions that arrived since the last call; returns how many ran.
  static std::size_t Poll();
  /// The queue that `Poll` drains (for owners that wait for work between polls).
  static std::shared_ptr<CompletionQueue> Queue();

  /// Where the system reports what it found wrong on the device and mends by itself (a record it
  /// cannot read and rewrites): one line each, on the owner's thread. None by default (nothing
  /// is reported); it outlives `Destroy`. `EngineAssets::Initialize` installs the engine's log.
  static void SetWarningHandler(std::function<void(const std::string&)> handler);
};

}  // namespace Korvel::Assets
