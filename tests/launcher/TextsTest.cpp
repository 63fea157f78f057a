#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "detail/LauncherTexts.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"

namespace {

using nlohmann::json;

TEST(GetReservedValue, RoundsSizesInMegabytesToThreeDecimals) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  // Three decimals is an upper limit, not padding, so 10 MB gives "10". 123456789 bytes are
  // 117.73757 MB; times 1000, plus 0.5 and floored that is 117738, hence "117.738".
  const Case cases[] = {
      {static_cast<std::uint64_t>(1.5 * 1024 * 1024), "1.5"},
      {10ull * 1024 * 1024, "10"},
      {123456789, "117.738"},
      {1234567, "1.177"},
      {400, "0"},
      {0, "0"},
      {524288, "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherText::MegabytesText(c.bytes), c.expected) << c.bytes << " bytes";
    // Dividing a float by 1024 is exact here, so only the cast can lose digits: 123456789 becomes
    // 123456792, too small a change to reach the third decimal.
    EXPECT_EQ(LauncherText::GetReservedValue(static_cast<float>(c.bytes) / 1024.0f / 1024.0f, 3), c.expected);
  }
}

TEST(GetReservedValue, RoundsHalfUpAndHonoursTheDigitCount) {
  EXPECT_EQ(LauncherText::GetReservedValue(2.5f, 0), "3");
  EXPECT_EQ(LauncherText::GetReservedValue(2.4f, 0), "2");
  EXPECT_EQ(LauncherText::GetReservedValue(1.23456f, 2), "1.23");
  EXPECT_EQ(LauncherText::GetReservedValue(1.235f, 1), "1.2");
  EXPECT_EQ(LauncherText::GetReservedValue(-1.25f, 1), "-1.2");  // floor(x + 0.5) rounds -12.5 to -12
  EXPECT_EQ(LauncherText::GetReservedValue(100.0f, 3), "100");
}

TEST(GetReservedValue, SaturatesInsteadOfOverflowing) {
  // The scaled value is held at the 32-bit limit: 2147483647 / 1000 is 2147483.647, shown with
  // seven significant digits as 2147484. The negative limit has ten digits before the point and so
  // takes the exponent form.
  EXPECT_EQ(LauncherText::GetReservedValue(1e30f, 3), "2147484");
  EXPECT_EQ(LauncherText::GetReservedValue(-1e30f, 0), "-2.147484E+09");
}

TEST(LauncherTexts, DownloadQuestionForThreeFilesOfTenMegabytes) {
  // The two colons differ, a plain one after the count label and a full-width one after the
  // traffic label, and the comparison is exact.
  EXPECT_EQ(LauncherText::DownloadQuestion(3, 10ull * 1024 * 1024),
            "有新版本需要更新!\n--需要更新数量:3\n需要流量：10M");
  EXPECT_EQ(LauncherText::DownloadQuestion(1, 123456789), "有新版本需要更新!\n--需要更新数量:1\n需要流量：117.738M");
}

TEST(LauncherTexts, ProgressTextHalfWayThroughTenMegabytes) {
  EXPECT_EQ(LauncherText::ProgressText(5ull * 1024 * 1024, 10ull * 1024 * 1024), "下载文件进度：5/10");
  EXPECT_EQ(LauncherText::ProgressText(0, 1234567), "下载文件进度：0/1.177");
}

TEST(RequiredVersion, ReadsNumbersAndTextsAlike) {
  struct Case {
    json data;
    std::int32_t expected;
  };
  // A floating-point 7.0 passes because its value is whole, and texts may carry a sign or outer
  // blanks.
  const Case cases[] = {
      {json(7), 7},
      {json("7"), 7},
      {json(" 7 "), 7},
      {json("+7"), 7},
      {json(-3), -3},
      {json("-3"), -3},
      {json(2147483647), 2147483647},
      {json(7.0), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(LauncherText::RequiredVersion(c.data), c.expected) << c.data.dump();
}

TEST(RequiredVersion, RefusesWhatIsNoThirtyTwoBitInteger) {
  EXPECT_THROW(LauncherText::RequiredVersion(json()), Korvel::NullReferenceError);
  const json refused[] = {json(7.5),   json("7.5"),        json("seven"), json(""),         json("-"),
                          json("7 7"), json(2147483648LL), json(true),    json::array({7}), json::object({{"v", 7}})};
  for (const auto& data : refused) {
    EXPECT_THROW(LauncherText::RequiredVersion(data), Korvel::DecodingError) << data.dump();
  }
  // A short value is quoted; a long one or a list is named by its kind and size only.
  struct Case {
    json data;
    const char* says;
  };
  const Case named[] = {
      {json("7.5"), R"(the required version "7.5" is not a 32-bit integer)"},
      {json(std::string(5000, '9')), "the required version (a string of 5000 bytes) is not a 32-bit integer"},
      {json::array({std::string(5000, 'x')}), "the required version (an array of 1 element) is not a 32-bit integer"},
  };
  for (const Case& c : named) {
    try {
      (void)LauncherText::RequiredVersion(c.data);
      ADD_FAILURE() << "read";
    } catch (const Korvel::DecodingError& error) {
      EXPECT_STREQ(error.what(), c.says);
    }
  }
}

TEST(ReadVersionReply, ReadsTheRecordOrNamesWhyNot) {
  const StatuCodeData accepted = LauncherText::ReadVersionReply(R"({"code": 200, "message": "ok", "data": "12"})");
  EXPECT_EQ(accepted.code, 200);
  EXPECT_EQ(accepted.message, "ok");
  EXPECT_EQ(accepted.data, json("12"));

  EXPECT_THROW((void)LauncherText::ReadVersionReply("<html>"), json::parse_error);
  EXPECT_THROW((void)LauncherText::ReadVersionReply("[200]"), Korvel::NullReferenceError);
  // A code that does not fit 32 bits is no 200 in disguise (4294967496 is 2^32 + 200).
  for (const char* reply : {R"({"code": 4294967496, "data": "1"})", R"({"code": "200"})"}) {
    EXPECT_THROW((void)LauncherText::ReadVersionReply(reply), Korvel::DecodingError) << reply;
  }
}

// `message` is never read: whatever the server writes there leaves the reply readable, a number
// as its JSON text, a boolean as "True" or "False".
TEST(ReadVersionReply, TheUnreadMessageCannotFailTheReply) {
  struct Case {
    const char* message;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"0", "0"},       {"5", "5"},           {"-2.5", "-2.5"},       {"true", "True"}, {"false", "False"},
      {"null", {}},     {R"("ok")", "ok"},    {R"({"text":"x"})", {}}, {"[1,2]", {}},    {"[]", {}},
  };
  for (const Case& c : cases) {
    const std::string reply = std::string(R"({"code":200,"message":)") + c.message + R"(,"data":1})";
    SCOPED_TRACE(reply);
    const StatuCodeData status = LauncherText::ReadVersionReply(reply);
    EXPECT_EQ(status.code, 200);
    EXPECT_EQ(status.message, c.read);
    EXPECT_EQ(LauncherText::RequiredVersion(status.data), 1);
  }
}

// A reply nested 100,000 deep, at the top or in a member, is refused as text that is not JSON
// the launcher reads, before anything copies or writes it.
TEST(ReadVersionReply, AReplyNestedTooDeepIsAParseError) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& reply : {deep, R"({"code":200,"message":"","data":)" + deep + "}",
                                   R"({"code":200,"message":)" + deep + R"(,"data":1})"}) {
    EXPECT_THROW((void)LauncherText::ReadVersionReply(reply), json::parse_error);
  }
}

}  // namespace
