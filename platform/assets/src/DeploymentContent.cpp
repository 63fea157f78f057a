/*
 * Looks up the publisher key and the two content addresses among the deployment settings. A
 * setting that is absent comes back as no value, whereas a key that is present but cannot be
 * decoded is an error.
 */
#include "korvel/assets/DeploymentContent.h"

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {

std::optional<PublisherKey> DeploymentContent::ConfiguredPublisherKey() {
  std::optional<std::string> text = DeploymentSettings::Find(SettingKeys::ContentPublisherKey);
  if (!text) return std::nullopt;
  try {
    return PublisherKey::FromBase64(*text);
  } catch (const std::exception&) {
    // The decoding error stays nested inside this one, so a caller can still unwrap the cause.
    std::throw_with_nested(ArgumentError("the deployment setting \"" + std::string(SettingKeys::ContentPublisherKey) +
                                             "\" is not an Ed25519 public key (32 bytes of Base64)",
                                         std::string(SettingKeys::ContentPublisherKey)));
  }
}

std::optional<std::string> DeploymentContent::MainUrl() {
  return DeploymentSettings::Find(SettingKeys::ContentMainUrl);
}

std::optional<std::string> DeploymentContent::FallbackUrl() {
  return DeploymentSettings::Find(SettingKeys::ContentFallbackUrl);
}

}  // namespace Korvel::Assets
