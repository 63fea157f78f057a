#pragma once

#include <string>

#include "korvel/client/Crypto/SignedToken.h"
#include "korvel/client/DeviceClock.h"
#include "korvel/common/Record.h"

/// The launcher's AES helper: AES-CBC with PKCS7 padding under a key and IV given as Base64 text
/// (the key's length picks AES-128, -192 or -256), UTF-8 plain text, Base64 cipher text, and the
/// signed token of a record. It runs on the same cipher core as `SocketCryptoHelper`, so each
/// decrypts what the other encrypts; unlike it, it has no byte operations and no default key.
///
/// A failure of the AES layer itself (a key or IV of a length AES does not take; cipher input that
/// is empty, not whole blocks or badly padded) writes one error line through the game framework's
/// log facade, "加密失败" or "解密失败" alone (the cause's message is not shown), and is raised as
/// `Korvel::GeneralError` with that text and the cipher error nested. Other errors (a key, IV or
/// cipher text that is not Base64) pass through unlogged.
///
/// Thread safety: every operation may run on any thread at the same time.
class LoadCryptoHelper {
 public:
  LoadCryptoHelper() = delete;

  /// The Base64 cipher text of the UTF-8 `plainText`.
  static std::string Encrypt(const std::string& plainText, const std::string& base64Key, const std::string& base64IV);

  /// The plain text of the Base64 `cipherText`; malformed UTF-8 reads as U+FFFD.
  static std::string Decrypt(const std::string& cipherText, const std::string& base64Key, const std::string& base64IV);

  /// The by-reference form: on success `*cipherText` becomes the plain text and the result is
  /// true. A key or IV of a length AES does not take writes the facade line and gives false; any
  /// failure with the argument (not Base64, not whole blocks, bad padding, a null pointer) gives
  /// false with no line. `*cipherText` is unchanged on false. A key or IV text that is not Base64
  /// passes through.
  static bool Decrypt(std::string* cipherText, const std::string& base64Key, const std::string& base64IV);

  /// The signed token of `obj`: the fields of `T` except "sign", each as name=value&, then
  /// "timestamp=" and the device clock in Unix milliseconds, encrypted as `Encrypt` of text. The
  /// caller stores it in the record's `sign` field.
  template <Korvel::Record T>
  static std::string Encrypt(const T& obj, const std::string& base64Key, const std::string& base64IV) {
    return EncryptToken(Korvel::Cipher::SignedTokenText(obj, Korvel::Runtime::DeviceClock().UnixMillis()), base64Key,
                        base64IV);
  }

 private:
  static std::string EncryptToken(const std::string& text, const std::string& base64Key, const std::string& base64IV);
};
