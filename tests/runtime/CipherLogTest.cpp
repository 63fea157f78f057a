// The cipher helper's failures reach the engine's error log; the deployment pair comes from the
// deployment settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/client/CipherSettings.h"
#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/SocketCryptoHelper.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"

namespace Korvel::Runtime::Testing {

using Korvel::Testing::EngineFixture;

namespace {

// Builds a repeatable Base64 key of the given length; byte i is seed + i * 5, cut to 8 bits. With
// seed 3 the bytes run 3, 8, 13 and so on.
std::string KeyOf(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> key(bytes);
  for (std::size_t i = 0; i < bytes; ++i) key[i] = static_cast<std::uint8_t>(seed + i * 5);
  return Korvel::Cipher::ToBase64(key);
}

class CipherLogTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    DeploymentSettings::Reset();
    CipherSettings::Reset();
  }
  void TearDown() override {
    DeploymentSettings::Reset();
    CipherSettings::Reset();
    EngineFixture::TearDown();
  }
  // A 32-byte key and a 16-byte IV, the sizes the successful calls below use.
  const std::string key = KeyOf(32, 3);
  const std::string iv = KeyOf(16, 77);
};

TEST_F(CipherLogTest, CipherErrorsGoToTheEngineErrorLogWithoutTheKey) {
  // One byte short of the full key, so the key length alone makes the call fail.
  const std::string shortKey = KeyOf(31, 3);
  EXPECT_THROW(SocketCryptoHelper::Encrypt(std::string("hi"), shortKey, iv), Korvel::GeneralError);
  // AES blocks are 16 bytes, so 15 bytes of valid Base64 cannot be a whole ciphertext.
  const std::string fifteenBytes = Korvel::Cipher::ToBase64(std::vector<std::uint8_t>(15, 1));
  EXPECT_THROW(SocketCryptoHelper::Decrypt(fifteenBytes, key, iv), Korvel::GeneralError);
  std::string cipher = shortKey;
  // The overload taking a pointer reports failure by returning false instead of throwing, yet it
  // still logs.
  EXPECT_FALSE(SocketCryptoHelper::Decrypt(&cipher, shortKey, iv));
  const auto errors = Messages(Engine::LogType::Error);
  // One error line per failed call, in call order, which lets the prefixes be checked by index.
  ASSERT_EQ(errors.size(), 3U);
  EXPECT_EQ(errors[0].rfind("加密失败: ", 0), 0U) << errors[0];
  EXPECT_EQ(errors[1].rfind("解密失败: ", 0), 0U) << errors[1];
  EXPECT_EQ(errors[2].rfind("解密失败: ", 0), 0U) << errors[2];
  for (const auto& line : errors) {
    EXPECT_EQ(line.find(shortKey), std::string::npos);
    EXPECT_EQ(line.find(key), std::string::npos);
    EXPECT_EQ(line.find(iv), std::string::npos);
  }
}

TEST_F(CipherLogTest, DefaultPairComesFromTheDeploymentSettings) {
  // Must come before the Set calls: with no key configured the getter throws rather than returning
  // an empty one.
  EXPECT_THROW((void)SocketCryptoHelper::DeploymentKey(), Korvel::InvalidOperationError);
  DeploymentSettings::Set(SettingKeys::AesKey, key);
  DeploymentSettings::Set(SettingKeys::AesIv, iv);
  EXPECT_EQ(SocketCryptoHelper::DeploymentKey(), key);
  EXPECT_EQ(SocketCryptoHelper::DeploymentIV(), iv);
  const std::vector<std::uint8_t> plain{1, 2, 3};
  // Comparing ciphertexts works because the same key, IV and input give the same output; it shows
  // that the short overload uses the configured pair.
  EXPECT_EQ(SocketCryptoHelper::Encrypt(plain), SocketCryptoHelper::Encrypt(plain, key, iv));
  EXPECT_EQ(SocketCryptoHelper::Decrypt(SocketCryptoHelper::Encrypt(plain)), plain);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
