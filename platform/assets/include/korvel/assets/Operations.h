#pragma once

#include <memory>
#include <string>

#include "korvel/assets/Asset.h"
#include "korvel/assets/Operation.h"

namespace Korvel::Assets {

namespace detail {
struct PackageCore;
}

/// Initialising a package for a play mode.
class InitializeOperation final : public AsyncOperation {
  friend struct detail::PackageCore;
};

/// Asking for the package's current version. `PackageVersion()` is the version text once
/// succeeded, empty otherwise.
class RequestVersionOperation final : public AsyncOperation {
 public:
  [[nodiscard]] const std::string& PackageVersion() const { return version_; }

 private:
  friend struct detail::PackageCore;
  std::string version_;
};

/// Fetching, verifying and activating the manifest of one version.
class UpdateManifestOperation final : public AsyncOperation {
  friend struct detail::PackageCore;
};

/// Loading one asset by address. `GetAsset()` is the asset once succeeded, and none when the
/// address is unknown or the file could not be read or verified (then `Status()` is `Failed`).
class AssetHandle final : public AsyncOperation {
 public:
  [[nodiscard]] std::shared_ptr<const LoadedAsset> GetAsset() const { return asset_; }

 private:
  friend struct detail::PackageCore;
  std::shared_ptr<const LoadedAsset> asset_;
};

}  // namespace Korvel::Assets
