#include "korvel/launcher/LoadCryptoHelper.h"

#include <exception>

#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/common/Errors.h"
#include "korvel/console/Log.h"

namespace {

constexpr const char* kEncryptFailed = "加密失败";
constexpr const char* kDecryptFailed = "解密失败";

// Runs `operation`; a cipher error is written through the facade (the format has no field, so
// the cause's message stays out of the line) and raised again as the general error `message`
// with the cipher error nested. The operation's cipher object is released by then.
template <class Operation>
auto Guarded(const char* message, Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const Korvel::Cipher::CipherError& error) {
    Console::Log::Error(message, error);
    std::throw_with_nested(Korvel::GeneralError(message));
  }
}

}  // namespace

std::string LoadCryptoHelper::Encrypt(const std::string& plainText, const std::string& base64Key,
                                      const std::string& base64IV) {
  return Guarded(kEncryptFailed, [&] { return Korvel::Cipher::EncryptText(plainText, base64Key, base64IV); });
}

std::string LoadCryptoHelper::EncryptToken(const std::string& text, const std::string& base64Key,
                                           const std::string& base64IV) {
  return Encrypt(text, base64Key, base64IV);
}

std::string LoadCryptoHelper::Decrypt(const std::string& cipherText, const std::string& base64Key,
                                      const std::string& base64IV) {
  return Guarded(kDecryptFailed, [&] { return Korvel::Cipher::DecryptText(cipherText, base64Key, base64IV); });
}

bool LoadCryptoHelper::Decrypt(std::string* cipherText, const std::string& base64Key, const std::string& base64IV) {
  std::string scratch;
  std::string& target = cipherText != nullptr ? *cipherText : scratch;
  const bool ok = Korvel::Cipher::TryDecryptInPlace(
      target, base64Key, base64IV,
      [](const Korvel::Cipher::CipherError& error) { Console::Log::Error(kDecryptFailed, error); });
  return ok && cipherText != nullptr;
}
