#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/assets/Downloader.h"
#include "korvel/assets/Manifest.h"
#include "korvel/assets/Operations.h"
#include "korvel/assets/PlayMode.h"

namespace Korvel::Assets {

namespace detail {
struct PackageCore;
}

/// One content package: its play mode, its active manifest, the files it still lacks and the
/// loading of its assets by address. Created by `AssetSystem::CreatePackage`.
///
/// The usual road: `InitializeAsync` → `RequestPackageVersionAsync` → `UpdatePackageManifestAsync`
/// → `CreateResourceDownloader` (when files are missing) → `LoadAssetAsync`. Every operation
/// completes inside a later `AssetSystem::Poll` on the owner's thread.
///
/// Manifests are trusted only with a valid Ed25519 signature by the publisher key of the play
/// mode's parameters (editor simulation reads the developer's own folder and checks none);
/// asset bytes are checked against the manifest's SHA-256 and size whenever they are read.
///
/// Thread safety: owner's thread only.
class Package {
 public:
  explicit Package(std::shared_ptr<detail::PackageCore> core);
  ~Package();

  [[nodiscard]] const std::string& PackageName() const;

  /// Prepares the package for a play mode. Parameters that name no publisher key take the
  /// deployment's (`DeploymentContent::ConfiguredPublisherKey`). Fails (status `Failed`, error
  /// text) when the parameters are unusable: missing folders, no remote services, no publisher
  /// key or a malformed one in the settings. A second call fails with "package is already
  /// initialised".
  std::shared_ptr<InitializeOperation> InitializeAsync(InitializeParameters parameters);

  /// Asks for the package's current version: editor simulation "Simulate", offline the built-in
  /// version file, host and web the remote version file (main, then fallback address; with
  /// `appendTimeTicks` a "?t=<unix ms>" query defeats caches). Throws
  /// `Korvel::InvalidOperationError` when `InitializeAsync` was never called.
  std::shared_ptr<RequestVersionOperation> RequestPackageVersionAsync(bool appendTimeTicks = false,
                                                                      int timeoutSeconds = 60);

  /// Fetches (or finds in the cache or the built-in folder), verifies and activates the manifest
  /// of `version`. Fails for an empty or unsafe version, a failed initialisation, a signature that
  /// does not check out, a manifest that does not parse (including names that would leave the
  /// package folder) or that names another package or version. Throws
  /// `Korvel::InvalidOperationError` when `InitializeAsync` was never called.
  std::shared_ptr<UpdateManifestOperation> UpdatePackageManifestAsync(const std::string& version,
                                                                      int timeoutSeconds = 60);

  /// The files of the active manifest that are neither built in nor verified in the cache (only
  /// the host mode ever lacks files). Throws `Korvel::InvalidOperationError` without a manifest.
  [[nodiscard]] std::vector<ManifestEntry> MissingFiles() const;

  /// Checks the cached copies of the files at `addresses` against the active manifest, as a load
  /// would, and drops every copy that does not match from the cache, so that `MissingFiles()` and
  /// the next downloader count it again. Returns the entries dropped. Only the host mode keeps a
  /// cache: other modes, files read from the built-in folder, files not in the cache and
  /// addresses the manifest does not know are left alone. Reads each file whole on the caller's
  /// thread. Throws `Korvel::InvalidOperationError` without a manifest.
  std::vector<ManifestEntry> DropDamagedFiles(const std::vector<std::string>& addresses);

  /// A downloader for `MissingFiles()`, not yet begun. Throws `Korvel::InvalidOperationError`
  /// without a manifest.
  std::shared_ptr<Downloader> CreateResourceDownloader(int parallelLimit, int retryCount, int timeoutSeconds);

  /// Loads an asset by address; completes on a later poll. An unknown address, a file not
  /// present locally or content that does not match the manifest completes `Failed` with no
  /// asset. `priority` is accepted for the engine's sake; loads complete in request order.
  std::shared_ptr<AssetHandle> LoadAssetAsync(const std::string& address, unsigned priority = 0);

  /// Loads an asset by address at once; none when the address is unknown or the file is not
  /// present locally or does not verify. Web mode has no local files: the file is fetched from
  /// the remote addresses while the caller waits (at most a minute per address).
  [[nodiscard]] std::shared_ptr<const LoadedAsset> LoadAssetSync(const std::string& address);

  /// The manifest in use, or none before a successful `UpdatePackageManifestAsync`.
  [[nodiscard]] const Manifest* ActiveManifest() const;
  /// The play mode given to `InitializeAsync`, or none.
  [[nodiscard]] std::optional<PlayMode> Mode() const;

 private:
  std::shared_ptr<detail::PackageCore> core_;
};

}  // namespace Korvel::Assets
