// Cipher texts, keys and IVs come from servers and deployment files. Both AES helpers must agree
// on every input: the same plain text or the same kind of failure, nothing else escaping; what
// decrypts must encrypt back to the same cipher bytes; Base64 must round-trip.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/SocketCryptoHelper.h"
#include "korvel/common/Base64.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"
#include "korvel/launcher/LoadCryptoHelper.h"

namespace {

using Korvel::Base64FormatError;

using Korvel::Fuzz::Check;

enum class Outcome { Plain, NotBase64, Failed };

struct Result {
  Outcome outcome;
  std::string plain;
  friend bool operator==(const Result&, const Result&) = default;
};

// The outcome of a text decrypt: the plain text, text that is not Base64, or the helper's
// "解密失败" failure with the cipher error nested.
template <class Decrypt>
Result Run(Decrypt decrypt) {
  try {
    return {Outcome::Plain, decrypt()};
  } catch (const Base64FormatError&) {
    return {Outcome::NotBase64, {}};
  } catch (const Korvel::GeneralError& error) {
    Check(std::string(error.what()) == "解密失败");
    try {
      std::rethrow_if_nested(error);
    } catch (const Korvel::Cipher::CipherError&) {
      return {Outcome::Failed, {}};
    }
    std::abort();  // the cause must be nested
  }
}

std::string KeyText(FuzzedDataProvider& input, std::size_t usualBytes) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeRandomLengthString(64);
    case 1: {
      const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 40));
      return Korvel::Base64::Encode(bytes);
    }
    default: {
      std::vector<std::uint8_t> bytes(usualBytes);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
      return Korvel::Base64::Encode(bytes);
    }
  }
}

void Base64RoundTrip(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = Korvel::Base64::Decode(text);
  } catch (const Base64FormatError&) {
    return;
  }
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  Check(bytes.size() == text.size() / 4 * 3 - padding);
  Check(Korvel::Base64::Decode<std::string>(text) == std::string(bytes.begin(), bytes.end()));
  const std::string encoded = Korvel::Base64::Encode(bytes);
  Check(Korvel::Base64::Decode(encoded) == bytes);
  Check(Korvel::Cipher::FromBase64(text) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    Engine::Debug::SetEcho(nullptr);
    SocketCryptoHelper::SetErrorLog([](const std::string&) {});
    return true;
  }();
  (void)quiet;

  FuzzedDataProvider input(data, size);
  const std::string key = KeyText(input, 16 + 8 * input.ConsumeIntegralInRange(0, 2));
  const std::string iv = KeyText(input, 16);
  const bool asBase64 = input.ConsumeBool();
  const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
  const std::string cipherText = asBase64 ? Korvel::Base64::Encode(rest) : std::string(rest.begin(), rest.end());

  Base64RoundTrip(cipherText);

  const Result socket = Run([&] { return SocketCryptoHelper::Decrypt(cipherText, key, iv); });
  const Result load = Run([&] { return LoadCryptoHelper::Decrypt(cipherText, key, iv); });
  Check(socket == load);

  // The by-reference forms: true with the same plain text, or false and the text untouched.
  std::string inPlace = cipherText;
  bool decrypted = false;
  try {
    decrypted = SocketCryptoHelper::Decrypt(&inPlace, key, iv);
  } catch (const Base64FormatError&) {
    Check(socket.outcome == Outcome::NotBase64);
    return 0;
  }
  Check(decrypted == (socket.outcome == Outcome::Plain));
  Check(decrypted ? inPlace == socket.plain : inPlace == cipherText);
  inPlace = cipherText;
  Check(LoadCryptoHelper::Decrypt(&inPlace, key, iv) == decrypted);
  Check(decrypted ? inPlace == socket.plain : inPlace == cipherText);

  // The byte form: what decrypts encrypts back to the same bytes.
  std::vector<std::uint8_t> plainBytes;
  try {
    plainBytes = SocketCryptoHelper::Decrypt(std::span<const std::uint8_t>(rest), key, iv);
  } catch (const Korvel::GeneralError&) {
    Check(!asBase64 || socket.outcome == Outcome::Failed);
    return 0;
  } catch (const Base64FormatError&) {
    return 0;  // the key or IV is not Base64
  }
  Check(SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plainBytes), key, iv) == rest);
  if (asBase64) {
    Check(socket.outcome == Outcome::Plain);
    const std::string again = LoadCryptoHelper::Encrypt(std::string(plainBytes.begin(), plainBytes.end()), key, iv);
    Check(again == cipherText);
    Check(SocketCryptoHelper::Decrypt(again, key, iv) == socket.plain);
  }
  return 0;
}
