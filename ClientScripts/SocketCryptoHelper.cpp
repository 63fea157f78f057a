/*
 * Wraps the AES functions of Korvel::Cipher for callers that want one general error and a log
 * line. The overloads that return data run through Guarded, which logs a CipherError and rethrows
 * it nested; the in-place Decrypt reports failure by its result instead. Log lines go to a
 * replaceable sink shared by the process, or to the engine's log when none is set.
 */
#include "korvel/client/SocketCryptoHelper.h"

#include <atomic>
#include <exception>
#include <memory>

#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"

namespace {

using Sink = std::function<void(const std::string&)>;
std::atomic<std::shared_ptr<const Sink>> errorLog;

void LogError(const std::string& line) {
  // This copy of the pointer keeps the sink alive through the call, even if SetErrorLog replaces
  // it meanwhile.
  const std::shared_ptr<const Sink> sink = errorLog.load(std::memory_order_acquire);
  if (sink && *sink) {
    (*sink)(line);
  } else {
    Engine::Debug::LogError(line);
  }
}

// Runs `operation`; a cipher error is logged with `prefix` and raised again as the general error
// `message` with the cipher error nested. The operation's cipher object is gone by then.
template <class Operation>
auto Guarded(const char* message, Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const Korvel::Cipher::CipherError& error) {
    LogError(std::string(message) + ": " + error.what());
    // Must stay inside the catch block, since the exception being handled is what gets nested. A
    // Base64FormatError is not caught here and reaches the caller unlogged.
    std::throw_with_nested(Korvel::GeneralError(message));
  }
}

constexpr const char* kEncryptFailed = "加密失败";
constexpr const char* kDecryptFailed = "解密失败";

}  // namespace

std::vector<std::uint8_t> SocketCryptoHelper::Encrypt(std::span<const std::uint8_t> plainBytes,
                                                      const std::string& base64Key, const std::string& base64IV) {
  return Guarded(kEncryptFailed, [&] { return Korvel::Cipher::EncryptBytes(plainBytes, base64Key, base64IV); });
}

std::string SocketCryptoHelper::Encrypt(const std::string& plainText, const std::string& base64Key,
                                        const std::string& base64IV) {
  return Guarded(kEncryptFailed, [&] { return Korvel::Cipher::EncryptText(plainText, base64Key, base64IV); });
}

std::string SocketCryptoHelper::Decrypt(const std::string& cipherText, const std::string& base64Key,
                                        const std::string& base64IV) {
  return Guarded(kDecryptFailed, [&] { return Korvel::Cipher::DecryptText(cipherText, base64Key, base64IV); });
}

bool SocketCryptoHelper::Decrypt(std::string* cipherText, const std::string& base64Key, const std::string& base64IV) {
  std::string scratch;
  // A null argument still runs against the scratch string, so a bad key or IV is logged or thrown
  // as usual; the result is false either way.
  std::string& target = cipherText != nullptr ? *cipherText : scratch;
  const bool ok = Korvel::Cipher::TryDecryptInPlace(target, base64Key, base64IV, [](const Korvel::Cipher::CipherError& error) {
    LogError(std::string(kDecryptFailed) + ": " + error.what());
  });
  return ok && cipherText != nullptr;
}

std::vector<std::uint8_t> SocketCryptoHelper::Decrypt(std::span<const std::uint8_t> cipherBytes,
                                                      const std::string& base64Key, const std::string& base64IV) {
  return Guarded(kDecryptFailed, [&] { return Korvel::Cipher::DecryptBytes(cipherBytes, base64Key, base64IV); });
}

void SocketCryptoHelper::SetErrorLog(std::function<void(const std::string&)> sink) {
  // An empty function is stored as null, which sends later lines back to the engine's log.
  errorLog.store(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr, std::memory_order_release);
}

// Looks the pair up on each call, so a newly installed pair takes effect at once; throws if either
// half is missing.
std::string SocketCryptoHelper::DeploymentKey() { return Korvel::Runtime::CipherSettings::Get().base64Key; }
std::string SocketCryptoHelper::DeploymentIV() { return Korvel::Runtime::CipherSettings::Get().base64IV; }
