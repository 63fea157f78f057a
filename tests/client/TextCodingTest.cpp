/*
 * Pins down two text codings by tables of input and expected result. Base64 is read strictly and
 * throws on irregular text. UTF-8 is read leniently: malformed bytes turn into U+FFFD and the rest
 * of the text survives.
 */
#include <gtest/gtest.h>

#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/Utf8.h"

namespace Korvel::Testing {
namespace {

std::vector<std::uint8_t> B(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, EncodesAndDecodesTheStandardForm) {
  // The last case reaches both symbols of the alphabet: the bits 111110 111111 111100 are 62, 63
  // and 60, hence "+/8=".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Cipher::ToBase64(B(plain)), encoded);
    EXPECT_EQ(Cipher::FromBase64(encoded), B(plain));
  }
}

TEST(Base64Test, RefusesAnythingButTheStrictForm) {
  // Covers missing, misplaced and repeated padding, whitespace at either end, and the - and _ of
  // the URL-safe alphabet.
  for (const std::string bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Z=g=", "====",
                                "Zm9v!"}) {
    EXPECT_THROW((void)Cipher::FromBase64(bad), Cipher::Base64FormatError) << bad;
  }
}

TEST(Utf8LossyTest, ReplacesEachMalformedSequence) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x80b"
  // would be one escape, not two characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // valid text stays
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xBD", "\xEF\xBF\xBD"},                  // truncated: one replacement
      {"\xE4\xBD" "x", "\xEF\xBF\xBD" "x"},          // the breaking byte is read again
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong lead: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Runtime::Utf8Lossy(std::string_view(input)), expected);
}

}  // namespace
}  // namespace Korvel::Testing
