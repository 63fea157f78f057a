#pragma once

#include <optional>
#include <string>

#include "korvel/assets/Crypto.h"

namespace Korvel::Assets {

/// The content settings of the deployment (`Korvel::DeploymentSettings`, keys of
/// `Korvel::SettingKeys`): the publisher key manifests are checked against, and the main and
/// fallback base URLs of the content-delivery server.
///
/// Thread safety: any thread (the settings' rule).
struct DeploymentContent {
  /// `content.publisher_key` as a key, or none when it is not configured. Throws
  /// `Korvel::ArgumentError` when it is configured but is not 32 bytes of Base64.
  [[nodiscard]] static std::optional<PublisherKey> ConfiguredPublisherKey();
  /// `content.main_url`, or none.
  [[nodiscard]] static std::optional<std::string> MainUrl();
  /// `content.fallback_url`, or none.
  [[nodiscard]] static std::optional<std::string> FallbackUrl();
};

}  // namespace Korvel::Assets
