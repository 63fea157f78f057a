/*
 * Checks the project's additions to nlohmann::json: a nesting limit on parsing, lenient reading of
 * record fields, and descriptions of values for error messages. ParseJson throws on failure while
 * ParseJsonOrDiscarded returns a discarded value, and the same inputs go through both. The record
 * tests contrast ordinary fields, which refuse a wrong type, with fields marked unread, which then
 * keep their default.
 */
#include "korvel/common/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

// Gives depth opening brackets and as many closing ones, so the bracket at offset n is the one
// that reaches level n + 1.
std::string Nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Objects nested `depth` deep: {"a":{"a":...{}...}}.
std::string NestedObjects(std::size_t depth) {
  std::string text;
  // Starts at 1 because the innermost {} is itself one level. Each prefix is 5 characters long,
  // which puts the opening brace of level n at offset 5 * (n - 1).
  for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

TEST(ParseJson, RefusesTextNestedBeyondTheLimitAtTheBracketThatGoesTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::optional<std::size_t> refusedAt;  // offset of the bracket, none when it parses
  };
  const std::string deep = Nested(100000);
  // With a limit of 4, the fifth brace is refused at offset 4 * 5 = 20. In the member case the
  // outer object is level 1 and the first [ at offset 19 is level 2, so the bracket one beyond the
  // limit lies limit - 1 places further on.
  const Case cases[] = {
      {"arrays at the limit", Nested(Korvel::kMaxJsonDepth), Korvel::kMaxJsonDepth, std::nullopt},
      {"arrays one beyond", Nested(Korvel::kMaxJsonDepth + 1), Korvel::kMaxJsonDepth, Korvel::kMaxJsonDepth},
      {"objects at the limit", NestedObjects(4), 4, std::nullopt},
      {"objects one beyond", NestedObjects(5), 4, 20},
      {"100,000 deep at the top", deep, Korvel::kMaxJsonDepth, Korvel::kMaxJsonDepth},
      {"100,000 deep as a member", R"({"code":200,"data":)" + deep + "}", Korvel::kMaxJsonDepth,
       19 + Korvel::kMaxJsonDepth - 1},
      {"brackets inside strings do not count", R"(["[[[{{{", "]]]"])", 1, std::nullopt},
      {"an escaped quote keeps the string open", R"(["\"[[[[", {"\\": []}])", 3, std::nullopt},
      {"after a string the brackets count again", R"(["a", [[]]])", 2, 7},
      {"siblings do not add up", "[[],[],[[]]]", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refusedAt) {
      // Within the limit, the result must equal what the library gives for the same text.
      EXPECT_EQ(Korvel::ParseJson(c.text, c.limit), json::parse(c.text));
      EXPECT_FALSE(Korvel::ParseJsonOrDiscarded(c.text, c.limit).is_discarded());
      continue;
    }
    try {
      (void)Korvel::ParseJson(c.text, c.limit);
      ADD_FAILURE() << "parsed";
    } catch (const json::parse_error& error) {
      // The library counts error.byte from 1, whereas refusedAt is an offset from 0.
      EXPECT_EQ(error.byte, *c.refusedAt + 1) << error.what();
      EXPECT_NE(std::string(error.what()).find("nested more than " + std::to_string(c.limit) + " levels deep"),
                std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(Korvel::ParseJsonOrDiscarded(c.text, c.limit).is_discarded());
  }
  // Every other failure is the library's own.
  EXPECT_THROW((void)Korvel::ParseJson("[1,]"), json::parse_error);
  // A number too large for a double raises out_of_range, not parse_error, so a caller catching
  // only parse_error does not see it. The discarding variant covers both.
  EXPECT_THROW((void)Korvel::ParseJson("1e999"), json::out_of_range);
  EXPECT_TRUE(Korvel::ParseJsonOrDiscarded("1e999").is_discarded());
  EXPECT_TRUE(Korvel::ParseJsonOrDiscarded("").is_discarded());
  // The template argument selects the JSON type; ordered_json keeps b before a, where the default
  // type would sort them.
  EXPECT_EQ(Korvel::ParseJson<nlohmann::ordered_json>(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
}

// title and body are read strictly, footer and count leniently. body and footer share a type, so a
// difference between them comes from the unread mark alone.
struct Notice {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> footer;
  int count = 3;
  KORVEL_RECORD(Notice, title, body, footer, count)
  KORVEL_RECORD_UNREAD("footer", "count")
};

// A text field reads a number as its JSON text and a boolean as "True" or "False", as the usual
// JSON serializer does; an unread one also takes whatever else it is sent, keeping its default.
TEST(RecordText, NumbersAndBooleansReadAsTheirJsonText) {
  struct Case {
    const char* value;
    std::optional<std::string> read;      // for each kind of field; none: a type error
    std::optional<std::string> unread;
  };
  // Numbers are rewritten from their parsed value, not copied from the input: 1e2 is read as a
  // floating-point number and comes out as 100.0. Arrays and objects have no text form; the strict
  // fields throw and the unread one stays empty.
  const Case cases[] = {
      {R"("x")", "x", "x"},   {"0", "0", "0"},     {"-7", "-7", "-7"},  {"2.5", "2.5", "2.5"},
      {"1e2", "100.0", "100.0"}, {"true", "True", "True"}, {"false", "False", "False"},
      {"[1]", {}, {}},        {R"({"a":1})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each value is spliced into three documents that differ only in the member name.
    const std::string v = c.value;
    const json title = json::parse(R"({"title":)" + v + "}");
    const json body = json::parse(R"({"body":)" + v + "}");
    const json footer = json::parse(R"({"footer":)" + v + "}");
    if (c.read) {
      EXPECT_EQ(title.get<Notice>().title, *c.read);
      EXPECT_EQ(body.get<Notice>().body, c.read);
    } else {
      EXPECT_THROW((void)title.get<Notice>(), json::type_error);
      EXPECT_THROW((void)body.get<Notice>(), json::type_error);
    }
    EXPECT_EQ(footer.get<Notice>().footer, c.unread);
  }
  // An unread number that does not fit keeps the field's default; the others still read.
  const Notice odd = json::parse(R"({"title":"t","count":"three","footer":{}})").get<Notice>();
  EXPECT_EQ(odd.title, "t");
  EXPECT_EQ(odd.count, 3);
  // 2^32 does not fit an int; an unread field then keeps its 3, neither wrapping to 0 nor
  // throwing.
  EXPECT_EQ(json::parse(R"({"count":4294967296})").get<Notice>().count, 3);
  // Unread does not mean ignored: a value that fits is still stored.
  EXPECT_EQ(json::parse(R"({"count":4})").get<Notice>().count, 4);
  Notice written;
  written.footer = "kept";
  // Unread fields are written like the others. The members are in alphabetical order because
  // nlohmann::json sorts its keys.
  EXPECT_EQ(json(written).dump(), R"({"body":null,"count":3,"footer":"kept","title":""})");
}

TEST(DescribeJson, NamesAValueWithoutQuotingAnyText) {
  // Descriptions end up in messages, so a long text must appear only as its length, also when it
  // sits inside an array or object.
  const std::string secret(5000, 's');
  struct Case {
    json value;
    const char* expected;
  };
  const Case cases[] = {
      {json(4294967296), "the number 4294967296"},
      {json(-1.5), "the number -1.5"},
      {json(true), "true"},
      {json(nullptr), "null"},
      {json(secret), "a string of 5000 bytes"},
      {json::array({secret, 2}), "an array of 2 elements"},
      {json::array({1}), "an array of 1 element"},
      {json::object({{"k", secret}}), "an object of 1 member"},
      {json::object(), "an object of 0 members"},
  };
  for (const Case& c : cases) EXPECT_EQ(Korvel::DescribeJson(c.value), c.expected);
}

}  // namespace
