#pragma once

#include <optional>
#include <string>

namespace Korvel::Runtime {

/// The AES key and IV shared with the game server, as Base64 text (a 32-byte key, a 16-byte IV).
struct CipherKeyPair {
  std::string base64Key;
  std::string base64IV;
};

/// The deployment pair behind the defaults of `SocketCryptoHelper`. No key is built in: a pair
/// installed by the program (`Install`) wins; otherwise the deployment settings' "aes.key" and
/// "aes.iv" (`Korvel::DeploymentSettings`, whose environment overrides are KORVEL_AES_KEY and
/// KORVEL_AES_IV).
///
/// Thread safety: any thread.
class CipherSettings {
 public:
  /// Makes `pair` the deployment pair.
  static void Install(CipherKeyPair pair);
  /// Forgets an installed pair (the deployment settings apply again).
  static void Reset();
  /// The installed pair, else the deployment settings'; none when neither has both parts.
  [[nodiscard]] static std::optional<CipherKeyPair> Find();
  /// As `Find`, but a missing pair throws `Korvel::InvalidOperationError`.
  [[nodiscard]] static CipherKeyPair Get();
};

}  // namespace Korvel::Runtime
