#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/client/CipherSettings.h"
#include "korvel/client/Crypto/SignedToken.h"
#include "korvel/client/DeviceClock.h"
#include "korvel/common/Record.h"

/// AES-CBC with PKCS7 padding under a key and IV given as Base64 text (the key's length picks
/// AES-128, -192 or -256), and the signed token of a record. Offered to the game code.
///
/// Failures of the AES layer itself (a key or IV of a length AES does not take; cipher input that
/// is empty, not whole blocks, or badly padded) are written to the error log as "加密失败: " or
/// "解密失败: " with the cause's message, then raised as `Korvel::GeneralError` "加密失败" or
/// "解密失败" with the cause nested (`std::throw_with_nested`). Other errors (text that is not
/// Base64: `Korvel::Cipher::Base64FormatError`) pass through unlogged. The byte operations and
/// `Encrypt<T>` default the key and IV to the deployment pair (`Korvel::Runtime::CipherSettings`).
///
/// Thread safety: every operation may run on any thread at the same time; each builds its own
/// cipher object.
class SocketCryptoHelper {
 public:
  SocketCryptoHelper() = delete;

  /// The cipher bytes of `plainBytes`: (n / 16 + 1) * 16 bytes for n plain bytes.
  static std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plainBytes,
                                           const std::string& base64Key = DeploymentKey(),
                                           const std::string& base64IV = DeploymentIV());

  /// The Base64 cipher text of the UTF-8 `plainText`.
  static std::string Encrypt(const std::string& plainText, const std::string& base64Key, const std::string& base64IV);

  /// The plain text of the Base64 `cipherText`; malformed UTF-8 reads as U+FFFD.
  static std::string Decrypt(const std::string& cipherText, const std::string& base64Key, const std::string& base64IV);

  /// The by-reference form: on success `*cipherText` is replaced by the plain text and the result
  /// is true. A key or IV of a length AES does not take is logged and gives false; any failure with
  /// the argument (not Base64, not whole blocks, bad padding, a null pointer) gives false with no
  /// line; `*cipherText` is then unchanged. A key or IV text that is not Base64 passes through.
  static bool Decrypt(std::string* cipherText, const std::string& base64Key, const std::string& base64IV);

  /// The plain bytes of `cipherBytes`.
  static std::vector<std::uint8_t> Decrypt(std::span<const std::uint8_t> cipherBytes,
                                           const std::string& base64Key = DeploymentKey(),
                                           const std::string& base64IV = DeploymentIV());

  /// The signed token of `obj`: the fields of `T` except "sign", each as name=value&, then
  /// "timestamp=" and the device clock in Unix milliseconds, encrypted as `Encrypt` of text does.
  /// The caller stores it in the record's `sign` field.
  template <Korvel::Record T>
  static std::string Encrypt(const T& obj, const std::string& base64Key = DeploymentKey(),
                             const std::string& base64IV = DeploymentIV()) {
    return Encrypt(Korvel::Cipher::SignedTokenText(obj, Korvel::Runtime::DeviceClock().UnixMillis()), base64Key,
                   base64IV);
  }

  /// Where the error lines go instead of the engine's error log (tests capture them here). Null
  /// restores the engine's error log. Any thread.
  static void SetErrorLog(std::function<void(const std::string&)> sink);

  /// The deployment pair's parts; throw `Korvel::InvalidOperationError` when none is configured.
  static std::string DeploymentKey();
  static std::string DeploymentIV();
};
