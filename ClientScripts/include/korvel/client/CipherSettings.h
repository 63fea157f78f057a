#pragma once

#include <optional>
#include <string>

namespace Korvel::Runtime {

/// The AES key and IV shared with the game server, as Base64 text (a 32-byte key, a 16-byte IV).
struct CipherKeyPair {
  std::string base64Key;
  std::string base64IV;
};

/// The deployment pair behind the defaults of `SocketCryptoHelper`. No key is built in: the
/// deployment settings install it at start-up (`Install`), or the environment supplies it as
/// KORVEL_AES_KEY and KORVEL_AES_IV.
///
/// Thread safety: any thread.
class CipherSettings {
 public:
  /// Makes `pair` the deployment pair.
  static void Install(CipherKeyPair pair);
  /// Forgets an installed pair (the environment applies again).
  static void Reset();
  /// The installed pair, else the environment's; none when neither has both parts.
  [[nodiscard]] static std::optional<CipherKeyPair> Find();
  /// As `Find`, but a missing pair throws `Korvel::InvalidOperationError`.
  [[nodiscard]] static CipherKeyPair Get();
};

}  // namespace Korvel::Runtime
