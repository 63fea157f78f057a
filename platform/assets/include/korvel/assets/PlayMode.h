#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "korvel/assets/Crypto.h"
#include "korvel/assets/RemoteServices.h"

namespace Korvel::Assets {

/// Editor simulation: the package is built on the fly from the developer's source folder
/// (`SimulateBuild`), files are read from there, nothing is downloaded or signature-checked.
struct EditorSimulationParameters {
  /// The package root that `SimulateBuild` returned.
  std::filesystem::path packageRoot;
};

/// Offline: the package ships inside the app in a built-in folder as `korvel-pack` wrote it.
struct OfflineParameters {
  std::filesystem::path builtinRoot;
  /// The publisher key the manifest's signature must check out against; none takes the
  /// deployment's.
  std::optional<PublisherKey> publisherKey;
};

/// Host: files come from the built-in folder when it has them (it may be empty or absent),
/// otherwise from the cache, which downloads them through `remoteServices`.
struct HostParameters {
  /// May be empty: no built-in files.
  std::filesystem::path builtinRoot;
  std::filesystem::path cacheRoot;
  std::shared_ptr<IRemoteServices> remoteServices;
  std::optional<PublisherKey> publisherKey;
};

/// Web: no local cache; version, manifest and each asset are fetched when needed, first from the
/// page's own web server, then through `remoteServices`.
struct WebParameters {
  /// Base URL of the web server the page came from ("" for none).
  std::string webServerBaseUrl;
  std::shared_ptr<IRemoteServices> remoteServices;
  std::optional<PublisherKey> publisherKey;
};

using InitializeParameters = std::variant<EditorSimulationParameters, OfflineParameters, HostParameters, WebParameters>;

/// The play modes by number, as the launcher's setting stores them.
enum class PlayMode { EditorSimulation = 0, Offline = 1, Host = 2, Web = 3 };

/// The result of building a package in simulation.
struct SimulateBuildResult {
  std::filesystem::path packageRootDirectory;
};

/// Builds `packageName` in simulation from the source folder `sourceRoot`: checks that the folder
/// exists and can be scanned into a package; its root is then the source folder itself.
/// Throws `Korvel::ArgumentError` when it cannot.
SimulateBuildResult SimulateBuild(const std::string& packageName, const std::filesystem::path& sourceRoot);

}  // namespace Korvel::Assets
