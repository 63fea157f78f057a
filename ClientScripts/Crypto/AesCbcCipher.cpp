/*
 * Encrypts and decrypts with AES in CBC mode and PKCS7 padding through OpenSSL's EVP calls, taking
 * key and IV as Base64. A transform is set up with its key, IV and direction, and then Run passes
 * the whole input through it. The free functions build a new transform for each call, because
 * finishing a run ends the context's operation and nothing here starts it again. The text forms
 * add Base64 on the encrypted side. Failures throw, except in TryDecryptInPlace, which turns
 * failed decryption into false.
 */
#include "korvel/client/Crypto/AesCbcCipher.h"

#include <openssl/evp.h>

#include <limits>
#include <new>
#include <optional>

#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/Utf8.h"

namespace Korvel::Cipher {

namespace {

// The key's length alone picks the AES variant: 32 bytes, for example, give AES-256.
const EVP_CIPHER* CipherForKey(std::size_t keyBytes) {
  switch (keyBytes) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw CipherError("The AES key is " + std::to_string(keyBytes) + " bytes long; AES takes 16, 24 or 32.");
  }
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

AesCbcTransform::AesCbcTransform(CipherDirection direction, std::string_view base64Key, std::string_view base64IV)
    : direction_(direction) {
  context_ = EVP_CIPHER_CTX_new();
  if (context_ == nullptr) throw std::bad_alloc();
  try {
    // The key is checked before the IV, so with both wrong the error speaks of the key.
    const std::vector<std::uint8_t> key = FromBase64(base64Key);
    const EVP_CIPHER* cipher = CipherForKey(key.size());
    keyBits_ = static_cast<int>(key.size() * 8);
    const std::vector<std::uint8_t> iv = FromBase64(base64IV);
    if (iv.size() != 16) {
      throw CipherError("The IV is " + std::to_string(iv.size()) + " bytes long; AES-CBC takes 16.");
    }
    const int encrypt = direction == CipherDirection::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(context_, cipher, nullptr, key.data(), iv.data(), encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_, 1) != 1) {
      throw CipherError("The AES transform could not be created.");
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // freed here.
    EVP_CIPHER_CTX_free(context_);
    throw;
  }
}

AesCbcTransform::~AesCbcTransform() { EVP_CIPHER_CTX_free(context_); }

std::vector<std::uint8_t> AesCbcTransform::Run(std::span<const std::uint8_t> input) {
  // Padding makes encrypted data at least one block long, so empty input is refused for decryption
  // though it is valid for encryption.
  if (direction_ == CipherDirection::Decrypt && (input.empty() || input.size() % 16 != 0)) {
    throw CipherError("The input data is not a complete block: " + std::to_string(input.size()) +
                      " bytes is not a positive multiple of 16.");
  }
  // EVP counts in int. The margin of 32 keeps the length, and the sum of written and last, within
  // its range.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32)) {
    throw CipherError("The input is too long for one AES call.");
  }
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes become 16, and 16 become 32.
  // The buffer is cut to the real length at the end.
  std::vector<std::uint8_t> out(input.size() + 16);
  int written = 0;
  if (EVP_CipherUpdate(context_, out.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
    throw CipherError("The AES transform failed.");
  }
  int last = 0;
  // Writes the last block after what Update produced. When decrypting, this is where the padding
  // is checked and removed, so a wrong key often shows up here.
  if (EVP_CipherFinal_ex(context_, out.data() + written, &last) != 1) {
    throw CipherError(direction_ == CipherDirection::Decrypt ? "The decrypted data does not end in valid PKCS7 padding."
                                                             : "The AES transform failed.");
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::vector<std::uint8_t> EncryptBytes(std::span<const std::uint8_t> plainBytes, std::string_view base64Key,
                                       std::string_view base64IV) {
  AesCbcTransform transform(CipherDirection::Encrypt, base64Key, base64IV);
  return transform.Run(plainBytes);
}

std::vector<std::uint8_t> DecryptBytes(std::span<const std::uint8_t> cipherBytes, std::string_view base64Key,
                                       std::string_view base64IV) {
  AesCbcTransform transform(CipherDirection::Decrypt, base64Key, base64IV);
  return transform.Run(cipherBytes);
}

std::string EncryptText(std::string_view plainText, std::string_view base64Key, std::string_view base64IV) {
  AesCbcTransform transform(CipherDirection::Encrypt, base64Key, base64IV);
  return ToBase64(transform.Run(AsBytes(plainText)));
}

std::string DecryptText(std::string_view cipherText, std::string_view base64Key, std::string_view base64IV) {
  AesCbcTransform transform(CipherDirection::Decrypt, base64Key, base64IV);
  return Runtime::Utf8Lossy(transform.Run(FromBase64(cipherText)));
}

bool TryDecryptInPlace(std::string& cipherText, std::string_view base64Key, std::string_view base64IV,
                       const std::function<void(const CipherError&)>& onKeyOrIvError) {
  // Optional so that construction gets a try block of its own: a CipherError there goes to
  // onKeyOrIvError, while a failure in the data gives a plain false.
  std::optional<AesCbcTransform> transform;
  try {
    transform.emplace(CipherDirection::Decrypt, base64Key, base64IV);
  } catch (const CipherError& error) {
    if (onKeyOrIvError) onKeyOrIvError(error);
    return false;
  }
  try {
    // The result is complete before cipherText is assigned, so a failed call leaves the caller's
    // text as it was.
    std::string plain = Runtime::Utf8Lossy(transform->Run(FromBase64(cipherText)));
    cipherText = std::move(plain);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Korvel::Cipher
