/*
 * Checks how a record of request fields becomes an encrypted token. The fields are written as
 * name=value pairs in declaration order, `sign` is left out, a millisecond timestamp is put last,
 * and the text is encrypted; the tests decrypt it again to read it. The fixture puts a manual
 * clock behind the timestamp, so the expected texts are exact.
 */
#include <gtest/gtest.h>

#include "CipherFixture.h"
#include "korvel/client/Crypto/SignedToken.h"

namespace Korvel::Testing {
namespace {

struct GetVersionData {
  int type = 1;
  std::optional<std::string> sign;
  KORVEL_RECORD(GetVersionData, type, sign)
};

struct OnlySign {
  std::string sign = "old";
  KORVEL_RECORD(OnlySign, sign)
};

struct Mixed {
  std::optional<std::string> nothing;
  bool flag = true;
  bool off = false;
  std::int64_t negative = -42;
  std::string Sign = "kept";
  std::string raw = "a&b=c";
  std::string sign = "dropped";
  std::optional<int> count = 7;
  KORVEL_RECORD(Mixed, nothing, flag, off, negative, Sign, raw, sign, count)
};

class SignedTokenTest : public CipherTest {
 protected:
  void SetUp() override {
    CipherTest::SetUp();
    Runtime::SetDeviceClock(&clock_);
  }
  void TearDown() override {
    Runtime::SetDeviceClock(nullptr);
    Runtime::CipherSettings::Reset();
    CipherTest::TearDown();
  }

  ManualClock clock_{1'700'000'000'123};
};

TEST_F(SignedTokenTest, VersionCheckTokenReadsTypeThenTimestamp) {
  GetVersionData request;
  const std::string token = SocketCryptoHelper::Encrypt(request, key256, iv);
  EXPECT_EQ(SocketCryptoHelper::Decrypt(token, key256, iv), "type=1&timestamp=1700000000123");

  // The token does not depend on what `sign` held, and the caller stores it there.
  request.sign = token;
  // `sign` is filled now but still skipped, and the clock has not moved, so the same text under
  // the same key and iv gives the same token.
  EXPECT_EQ(SocketCryptoHelper::Encrypt(request, key256, iv), token);

  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(SocketCryptoHelper::Decrypt(SocketCryptoHelper::Encrypt(request, key256, iv), key256, iv),
            "type=1&timestamp=1700000000124");
}

TEST_F(SignedTokenTest, ValueTextsFollowTheirKinds) {
  // An empty optional keeps its name with no value, booleans read True and False, and only the
  // exact name `sign` is dropped: `Sign` stays.
  EXPECT_EQ(Cipher::SignedTokenText(Mixed{}, 5),
            "nothing=&flag=True&off=False&negative=-42&Sign=kept&raw=a&b=c&count=7&timestamp=5");
  EXPECT_EQ(Cipher::SignedTokenText(OnlySign{}, 1'700'000'000'000), "timestamp=1700000000000");
}

TEST_F(SignedTokenTest, DefaultsToTheDeploymentPair) {
  Runtime::CipherSettings::Install({key256, iv});
  EXPECT_EQ(SocketCryptoHelper::Encrypt(OnlySign{}), SocketCryptoHelper::Encrypt(OnlySign{}, key256, iv));
  EXPECT_EQ(SocketCryptoHelper::Decrypt(SocketCryptoHelper::Encrypt(OnlySign{}), key256, iv),
            "timestamp=1700000000123");
}

TEST_F(SignedTokenTest, ABadKeyIsTheEncryptFailure) {
  // AES keys have 16, 24 or 32 bytes, so 31 fails; the failure is both logged once and thrown.
  EXPECT_THROW((void)SocketCryptoHelper::Encrypt(GetVersionData{}, KeyOf(31), iv), GeneralError);
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_EQ(errorLines[0].rfind("加密失败: ", 0), 0u);
}

}  // namespace
}  // namespace Korvel::Testing
