#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace Korvel::Cipher {

/// A failure of the AES layer itself: a key AES does not take, an IV that is not 16 bytes, and
/// when decrypting, input that is empty or not whole 16-byte blocks or whose padding is wrong.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CipherDirection : std::uint8_t { Encrypt, Decrypt };

/// One AES-CBC transform with PKCS7 padding over a cipher object of its own; the variant
/// (AES-128, -192 or -256) follows the key's length (16, 24 or 32 bytes).
///
/// The constructor creates the cipher object, decodes and sets the key, then the IV, then sets
/// CBC and PKCS7 and makes the transform; so a bad key or IV is reported before the input is
/// looked at. Base64 errors of the key or IV (`Base64FormatError`) pass through; lengths AES does
/// not take raise `CipherError`. The destructor releases the transform and the cipher object.
///
/// Thread safety: one object per call and thread; nothing is shared between objects.
class AesCbcTransform {
 public:
  AesCbcTransform(CipherDirection direction, std::string_view base64Key, std::string_view base64IV);
  ~AesCbcTransform();
  AesCbcTransform(const AesCbcTransform&) = delete;
  AesCbcTransform& operator=(const AesCbcTransform&) = delete;

  /// Transforms the whole input at once: encrypting adds 1 to 16 bytes of padding; decrypting
  /// checks and removes it. Call once. Throws `CipherError`.
  std::vector<std::uint8_t> Run(std::span<const std::uint8_t> input);

  /// Bits of the key: 128, 192 or 256.
  [[nodiscard]] int KeyBits() const noexcept { return keyBits_; }

 private:
  evp_cipher_ctx_st* context_ = nullptr;
  CipherDirection direction_;
  int keyBits_ = 0;
};

/// The text operations both AES helpers share; failures as `AesCbcTransform` gives them, and
/// `Base64FormatError` for cipher text that is not Base64.
[[nodiscard]] std::vector<std::uint8_t> EncryptBytes(std::span<const std::uint8_t> plainBytes,
                                                     std::string_view base64Key, std::string_view base64IV);
[[nodiscard]] std::vector<std::uint8_t> DecryptBytes(std::span<const std::uint8_t> cipherBytes,
                                                     std::string_view base64Key, std::string_view base64IV);
/// UTF-8 plain text to Base64 cipher text.
[[nodiscard]] std::string EncryptText(std::string_view plainText, std::string_view base64Key,
                                      std::string_view base64IV);
/// Base64 cipher text to plain text (malformed UTF-8 reads as U+FFFD).
[[nodiscard]] std::string DecryptText(std::string_view cipherText, std::string_view base64Key,
                                      std::string_view base64IV);

/// What the by-reference decrypt does, beneath its log line: a cipher error with the key or IV is
/// handed to `onKeyOrIvError` and gives false; any failure with the argument gives false alone;
/// other errors with the key or IV pass through. On success `cipherText` holds the plain text.
bool TryDecryptInPlace(std::string& cipherText, std::string_view base64Key, std::string_view base64IV,
                       const std::function<void(const CipherError&)>& onKeyOrIvError);

}  // namespace Korvel::Cipher
