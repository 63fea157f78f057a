/*
 * Tests AES-CBC encryption with PKCS7 padding through SocketCryptoHelper, on bytes and on text,
 * where encrypted text travels as Base64. Failures fall into two groups: a key or IV of the wrong
 * length or a bad cipher block raises a GeneralError with the CipherError nested and logs a line,
 * while text that is not Base64 raises Base64FormatError and logs nothing. The form taking a
 * pointer answers false for bad input and leaves its argument alone. The key and IV are checked
 * before the input.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <exception>

#include "CipherFixture.h"
#include "korvel/client/Crypto/AesCbcCipher.h"

namespace Korvel::Testing {
namespace {

using Cipher::Base64FormatError;
using Cipher::CipherError;

// Runs `call`, expects the general error `message` with a cipher error nested, returns the cause's text.
template <class Call>
std::string ExpectGeneralErrorWithCipherCause(Call call, const std::string& message) {
  // ADD_FAILURE does not stop the test, so a missing error is reported and control falls through
  // to the empty return. An exception of another type escapes and fails the test.
  try {
    call();
    ADD_FAILURE() << "no error raised";
  } catch (const GeneralError& error) {
    EXPECT_EQ(std::string(error.what()), message);
    try {
      // Throws the nested cause if there is one and otherwise returns, which leads to the failure
      // below.
      std::rethrow_if_nested(error);
      ADD_FAILURE() << "no cause nested";
    } catch (const CipherError& cause) {
      return cause.what();
    }
  }
  return {};
}

TEST_F(CipherTest, CipherLengthGrowsByOneToSixteenBytesOfPadding) {
  for (std::size_t n = 0; n <= 33; ++n) {
    const std::vector<std::uint8_t> plain(n, 0x5A);
    const auto cipher = SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain), key256, iv);
    // Padding is added even to whole blocks: 15 bytes give 16, 16 give 32 and 33 give 48.
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
    EXPECT_EQ(SocketCryptoHelper::Decrypt(std::span<const std::uint8_t>(cipher), key256, iv), plain) << n;
  }
  const std::string empty = SocketCryptoHelper::Encrypt(std::string(), key256, iv);
  // Empty text still encrypts to one 16-byte block, and 16 bytes make 24 Base64 characters, the
  // last two of them padding.
  EXPECT_EQ(empty.size(), 24u);
  EXPECT_EQ(empty.substr(22), "==");
  EXPECT_EQ(SocketCryptoHelper::Decrypt(empty, key256, iv), "");
}

TEST_F(CipherTest, TextRoundTripsAndIsDeterministicUnderOneKeyAndIv) {
  const std::string text = "登录 token=a&b=c ✓";
  const std::string first = SocketCryptoHelper::Encrypt(text, key256, iv);
  EXPECT_EQ(SocketCryptoHelper::Encrypt(text, key256, iv), first);
  EXPECT_EQ(SocketCryptoHelper::Decrypt(first, key256, iv), text);
  EXPECT_NE(SocketCryptoHelper::Encrypt(text, key256, KeyOf(16, 7)), first);  // the IV takes part

  std::string inPlace = first;
  EXPECT_TRUE(SocketCryptoHelper::Decrypt(&inPlace, key256, iv));
  EXPECT_EQ(inPlace, text);
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(CipherTest, KeyLengthPicksTheAesVariant) {
  for (const auto& [bytes, bits] : std::vector<std::pair<std::size_t, int>>{{16, 128}, {24, 192}, {32, 256}}) {
    Cipher::AesCbcTransform transform(Cipher::CipherDirection::Encrypt, KeyOf(bytes), iv);
    EXPECT_EQ(transform.KeyBits(), bits);
    const std::string key = KeyOf(bytes);
    EXPECT_EQ(SocketCryptoHelper::Decrypt(SocketCryptoHelper::Encrypt("abc", key, iv), key, iv), "abc");
  }
  // KeyOf(16) equals the first 16 bytes of KeyOf(32), so differing results show that the longer
  // key is not cut down to the shorter one.
  EXPECT_NE(SocketCryptoHelper::Encrypt("abc", KeyOf(16), iv), SocketCryptoHelper::Encrypt("abc", KeyOf(32), iv));
}

TEST_F(CipherTest, AKeyOfTheWrongLengthIsLoggedAndRaisedAsTheGeneralError) {
  const std::string key31 = KeyOf(31);
  const std::string cause =
      ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Encrypt("x", key31, iv); }, "加密失败");
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_EQ(errorLines[0], "加密失败: " + cause);
  EXPECT_FALSE(cause.empty());

  ExpectGeneralErrorWithCipherCause(
      [&] { (void)SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(), key31, iv); }, "加密失败");
  ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Decrypt("AAAA", key31, iv); }, "解密失败");
  ASSERT_EQ(errorLines.size(), 3u);
  EXPECT_EQ(errorLines[2].rfind("解密失败: ", 0), 0u);

  // The by-reference form logs and answers false, leaving its argument.
  std::string argument = SocketCryptoHelper::Encrypt("x", key256, iv);
  const std::string before = argument;
  EXPECT_FALSE(SocketCryptoHelper::Decrypt(&argument, key31, iv));
  EXPECT_EQ(argument, before);
  ASSERT_EQ(errorLines.size(), 4u);
  EXPECT_EQ(errorLines[3], "解密失败: " + cause);
}

TEST_F(CipherTest, AnIvOtherThanSixteenBytesIsACipherError) {
  ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Encrypt("x", key256, KeyOf(15)); }, "加密失败");
  ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Encrypt("x", key256, KeyOf(32)); }, "加密失败");
  EXPECT_EQ(errorLines.size(), 2u);
}

TEST_F(CipherTest, CipherInputThatIsNotWholeBlocksOrBadlyPaddedIsACipherError) {
  std::string zeroBlock;
  {
    // One block whose decryption ends in a 0 byte: never valid PKCS7 padding.
    const auto key = Cipher::FromBase64(key256);
    const auto ivBytes = Cipher::FromBase64(iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), ivBytes.data());
    // With padding off, the 16 zero bytes are encrypted as they stand. The whole block comes out
    // of EVP_EncryptUpdate, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The output buffer has a spare block because EVP_EncryptUpdate may write up to about one
    // block more than its input; the resize below keeps the real 16 bytes.
    std::vector<std::uint8_t> plain(16, 0), out(32);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    zeroBlock = Cipher::ToBase64(out);
  }
  const std::string fifteen = KeyOf(15);  // Base64 of 15 bytes
  // Three kinds of bad input: 15 bytes are not a whole block, the zero block has bad padding, and
  // empty text holds no block to carry the padding.
  for (const std::string& input : {fifteen, zeroBlock, std::string()}) {
    ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Decrypt(input, key256, iv); }, "解密失败");
    std::string argument = input;
    // Unlike a wrong key length, bad cipher input makes this form answer false without a log line,
    // so the count below is one per input.
    EXPECT_FALSE(SocketCryptoHelper::Decrypt(&argument, key256, iv));
    EXPECT_EQ(argument, input);
  }
  // Only the raising form writes lines.
  EXPECT_EQ(errorLines.size(), 3u);
  ExpectGeneralErrorWithCipherCause(
      [&] { (void)SocketCryptoHelper::Decrypt(std::span<const std::uint8_t>(), key256, iv); }, "解密失败");
}

TEST_F(CipherTest, TextThatIsNotBase64PassesThroughUnlogged) {
  EXPECT_THROW((void)SocketCryptoHelper::Decrypt("not base64!", key256, iv), Base64FormatError);
  std::string argument = "not base64!";
  EXPECT_FALSE(SocketCryptoHelper::Decrypt(&argument, key256, iv));
  EXPECT_EQ(argument, "not base64!");

  // A key or IV that is not Base64 passes through all the operations, the by-reference one too.
  const std::string bad = "@@@@";
  EXPECT_THROW((void)SocketCryptoHelper::Encrypt("x", bad, iv), Base64FormatError);
  EXPECT_THROW((void)SocketCryptoHelper::Encrypt("x", key256, bad), Base64FormatError);
  EXPECT_THROW((void)SocketCryptoHelper::Decrypt("AAAA", bad, iv), Base64FormatError);
  // The argument is not Base64 either, which alone would answer false. The bad key raises instead,
  // because it is decoded first.
  EXPECT_THROW((void)SocketCryptoHelper::Decrypt(&argument, bad, iv), Base64FormatError);
  EXPECT_THROW((void)SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(), bad, iv), Base64FormatError);
  EXPECT_THROW((void)SocketCryptoHelper::Decrypt(std::span<const std::uint8_t>(), bad, iv), Base64FormatError);
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(CipherTest, TheKeyAndIvAreCheckedBeforeTheInput) {
  // A bad key with bad input as well reports the key.
  ExpectGeneralErrorWithCipherCause([&] { (void)SocketCryptoHelper::Decrypt("not base64!", KeyOf(31), iv); },
                                    "解密失败");
  // KeyOf(31) is valid Base64 of the wrong length. Had the input been decoded first, a
  // Base64FormatError would have escaped and nothing would be logged.
  EXPECT_EQ(errorLines.size(), 1u);
}

TEST_F(CipherTest, DecryptedBytesThatAreNotUtf8ReadAsReplacementCharacters) {
  const std::vector<std::uint8_t> plain = {'a', 0xFF, 'b', 0xE4, 0xBD};
  const auto cipher = SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain), key256, iv);
  // 0xFF becomes one replacement character, and the cut-off sequence E4 BD becomes one as a whole,
  // not one per byte. The literal is split because b is a hex digit and would otherwise extend the
  // escape before it.
  EXPECT_EQ(SocketCryptoHelper::Decrypt(Cipher::ToBase64(cipher), key256, iv), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST_F(CipherTest, ByteOperationsDefaultToTheDeploymentPair) {
  Runtime::CipherSettings::Install({key256, iv});
  const std::vector<std::uint8_t> plain = {1, 2, 3};
  const auto cipher = SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain));
  EXPECT_EQ(cipher, SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain), key256, iv));
  EXPECT_EQ(SocketCryptoHelper::Decrypt(std::span<const std::uint8_t>(cipher)), plain);

  // Both sources must be cleared for the failure below: the installed pair and the environment
  // variables.
  Runtime::CipherSettings::Reset();
  ::unsetenv("KORVEL_AES_KEY");
  ::unsetenv("KORVEL_AES_IV");
  EXPECT_THROW((void)SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain)), InvalidOperationError);

  ::setenv("KORVEL_AES_KEY", key256.c_str(), 1);
  ::setenv("KORVEL_AES_IV", iv.c_str(), 1);
  // The variables take effect after an earlier lookup failed, so a failure is not remembered.
  EXPECT_EQ(SocketCryptoHelper::Encrypt(std::span<const std::uint8_t>(plain)), cipher);
  ::unsetenv("KORVEL_AES_KEY");
  ::unsetenv("KORVEL_AES_IV");
}

}  // namespace
}  // namespace Korvel::Testing
