/*
 * Compares the launcher's encryption helper with the socket helper and fixes how the launcher's
 * reports failures. Both must turn the same text, key and IV into the same bytes, so that either
 * can read what the other wrote. Cipher failures are logged through the console facade and raised
 * as a general error, whereas malformed Base64 passes through as its own exception; the
 * by-reference decrypt turns some failures into false. The log sink, socket error log and device
 * clock are shared static hooks, set for a test and cleared afterwards.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "korvel/client/Crypto/AesCbcCipher.h"
#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/DeviceClock.h"
#include "korvel/client/SocketCryptoHelper.h"
#include "korvel/common/Clock.h"
#include "korvel/common/Errors.h"
#include "korvel/console/Log.h"
#include "korvel/launcher/LauncherRecords.h"
#include "korvel/launcher/LoadCryptoHelper.h"

namespace {

// Fills the bytes with seed + 7i, cut to eight bits, so seed 3 gives 3, 10, 17 and so on. The
// result is the same in each run, and lengths a cipher must refuse, such as 31 or 15, are possible
// too.
std::string KeyOf(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> raw(bytes);
  for (std::size_t i = 0; i < bytes; ++i) raw[i] = static_cast<std::uint8_t>(seed + i * 7);
  return Korvel::Cipher::ToBase64(raw);
}

// Appends under a lock, so messages from several threads can't corrupt the list. The text is kept
// exactly as received, which lets tests compare whole lines.
class CapturingSink final : public Console::LogSink {
 public:
  void Write(Console::LogLevel level, const std::string& message) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, message);
  }
  std::mutex mutex;
  std::vector<std::pair<Console::LogLevel, std::string>> lines;
};

class LoadCryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<CapturingSink>();
    Console::Log::SetSink(sink);
    socketErrors.clear();
    SocketCryptoHelper::SetErrorLog([this](const std::string& line) { socketErrors.push_back(line); });
  }
  void TearDown() override {
    Console::Log::SetSink(nullptr);
    // The handler refers to this fixture, so it has to be removed before the fixture goes away.
    SocketCryptoHelper::SetErrorLog(nullptr);
    // Tests install clocks that are local variables, so the pointer must not remain set after a
    // test.
    Korvel::Runtime::SetDeviceClock(nullptr);
  }

  const std::string key = KeyOf(32, 3);
  const std::string iv = KeyOf(16, 11);
  std::shared_ptr<CapturingSink> sink;
  std::vector<std::string> socketErrors;
};

TEST_F(LoadCryptoTest, BothHelpersProduceAndAcceptTheSameBytes) {
  // The samples include an empty text, multi-byte characters and exactly one AES block of 16,
  // where padding has to add a further block.
  for (const std::string& text :
       std::vector<std::string>{"", "type=1&timestamp=1700000000000", "版本检查 ✓", std::string(16, 'x')}) {
    const std::string ours = LoadCryptoHelper::Encrypt(text, key, iv);
    EXPECT_EQ(ours, SocketCryptoHelper::Encrypt(text, key, iv));
    EXPECT_EQ(SocketCryptoHelper::Decrypt(ours, key, iv), text);
    EXPECT_EQ(LoadCryptoHelper::Decrypt(SocketCryptoHelper::Encrypt(text, key, iv), key, iv), text);
  }
  // 24 Base64 characters stand for 16 bytes, so even an empty text produces one block, made up of
  // padding, and the IV is not put in front.
  EXPECT_EQ(LoadCryptoHelper::Encrypt("", key, iv).size(), 24u);
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(LoadCryptoTest, DecryptsTheSocketHelpersSignedToken) {
  // The clock stands still, so both helpers write the same timestamp. With a running clock the
  // tokens could differ by a millisecond, and the byte comparison would fail.
  Korvel::ManualClock clock(1'766'800'000'123);
  Korvel::Runtime::SetDeviceClock(&clock);
  GetVersionData data;
  data.type = 1;
  const std::string token = SocketCryptoHelper::Encrypt(data, key, iv);
  EXPECT_EQ(LoadCryptoHelper::Decrypt(token, key, iv), "type=1&timestamp=1766800000123");
  // And the other way round: the launcher's token is the socket helper's, byte for byte.
  EXPECT_EQ(LoadCryptoHelper::Encrypt(data, key, iv), token);
}

TEST_F(LoadCryptoTest, VersionTokenHoldsTypeAndThirteenDigitTimestamp) {
  const std::regex form("type=1&timestamp=[0-9]{13}");
  // The first and last values are the smallest and largest numbers with thirteen digits.
  for (std::int64_t millis : {1'000'000'000'000LL, 1'766'800'000'123LL, 9'999'999'999'999LL}) {
    Korvel::ManualClock clock(millis);
    Korvel::Runtime::SetDeviceClock(&clock);
    GetVersionData data;
    data.type = 1;
    data.sign = "ignored: the token never covers its own field";
    const std::string plain = LoadCryptoHelper::Decrypt(LoadCryptoHelper::Encrypt(data, key, iv), key, iv);
    EXPECT_TRUE(std::regex_match(plain, form)) << plain;
    EXPECT_EQ(plain, "type=1&timestamp=" + std::to_string(millis));
  }
}

TEST_F(LoadCryptoTest, ShortKeyWritesTheBareFacadeLineAndRaisesTheGeneralError) {
  const std::string shortKey = KeyOf(31, 5);
  // Caught by hand because both the message and the nested cause are inspected. The message means
  // "encryption failed"; its counterpart further down means "decryption failed".
  try {
    (void)LoadCryptoHelper::Encrypt("x", shortKey, iv);
    FAIL() << "a 31-byte key must not encrypt";
  } catch (const Korvel::GeneralError& error) {
    EXPECT_STREQ(error.what(), "加密失败");
    // Rethrows the cause stored inside the general error. If none were stored, nothing would be
    // thrown and the check would fail.
    EXPECT_THROW(std::rethrow_if_nested(error), Korvel::Cipher::CipherError);
  }
  GetVersionData data;
  EXPECT_THROW((void)LoadCryptoHelper::Encrypt(data, shortKey, iv), Korvel::GeneralError);

  std::string cipher = LoadCryptoHelper::Encrypt("x", key, iv);
  const std::string before = cipher;
  // The by-reference form returns false for a short key and leaves the text as it was, but unlike
  // its other false results this one is logged.
  EXPECT_FALSE(LoadCryptoHelper::Decrypt(&cipher, shortKey, iv));
  EXPECT_EQ(cipher, before);
  try {
    (void)LoadCryptoHelper::Decrypt(before, key, KeyOf(15, 1));
    FAIL() << "a 15-byte IV must not decrypt";
  } catch (const Korvel::GeneralError& error) {
    EXPECT_STREQ(error.what(), "解密失败");
  }

  // In call order: the text and the data encryption, then the by-reference and the by-value
  // decryption. Each failure logs exactly one line.
  const std::vector<std::pair<Console::LogLevel, std::string>> expected = {{Console::LogLevel::Error, "加密失败"},
                                                                           {Console::LogLevel::Error, "加密失败"},
                                                                           {Console::LogLevel::Error, "解密失败"},
                                                                           {Console::LogLevel::Error, "解密失败"}};
  EXPECT_EQ(sink->lines, expected);
  EXPECT_TRUE(socketErrors.empty()) << "the launcher's lines go through the facade only";
}

TEST_F(LoadCryptoTest, ArgumentFailuresOfTheByReferenceDecryptGiveFalseSilently) {
  const std::string valid = LoadCryptoHelper::Encrypt("secret", key, iv);
  // Three kinds of bad input: text that isn't Base64, 15 bytes that don't fill an AES block, and a
  // ciphertext made with another key. The fixed seeds matter for the last, since a wrong key can
  // by chance produce valid padding.
  for (std::string argument : {std::string("not base64!"), Korvel::Cipher::ToBase64(std::vector<std::uint8_t>(15, 1)),
                               LoadCryptoHelper::Encrypt("secret", KeyOf(32, 99), iv)}) {
    const std::string before = argument;
    EXPECT_FALSE(LoadCryptoHelper::Decrypt(&argument, key, iv)) << before;
    EXPECT_EQ(argument, before);
  }
  EXPECT_FALSE(LoadCryptoHelper::Decrypt(nullptr, key, iv));
  std::string cipher = valid;
  EXPECT_TRUE(LoadCryptoHelper::Decrypt(&cipher, key, iv));
  // On success the plain text replaces the ciphertext in the caller's string.
  EXPECT_EQ(cipher, "secret");
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(LoadCryptoTest, NonCipherErrorsPassThroughUnlogged) {
  EXPECT_THROW((void)LoadCryptoHelper::Encrypt("x", "not base64!", iv), Korvel::Cipher::Base64FormatError);
  EXPECT_THROW((void)LoadCryptoHelper::Decrypt("not base64!", key, iv), Korvel::Cipher::Base64FormatError);
  std::string cipher = LoadCryptoHelper::Encrypt("x", key, iv);
  // Here the key is malformed, not the ciphertext, so even the by-reference form throws where it
  // would otherwise return false.
  EXPECT_THROW((void)LoadCryptoHelper::Decrypt(&cipher, "not base64!", iv), Korvel::Cipher::Base64FormatError);
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(LoadCryptoTest, WithoutASinkTheFacadeLineIsDropped) {
  Console::Log::SetSink(nullptr);
  EXPECT_THROW((void)LoadCryptoHelper::Encrypt("x", KeyOf(31, 5), iv), Korvel::GeneralError);
  // The fixture still owns the detached sink, so it can be checked that nothing reached it, while
  // the error was raised all the same.
  EXPECT_TRUE(sink->lines.empty());
}

}  // namespace
