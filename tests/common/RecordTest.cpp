/*
 * Checks the record macro on small structs: the order in which fields are visited, conversion to
 * and from JSON, and the refusal of integers outside a field's range.
 */
#include "korvel/common/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// type has a default other than zero, so a default that was kept can be told from a field that was
// merely zeroed.
struct Sample {
  int type = 1;
  std::string sign;
  std::optional<long long> time;
  KORVEL_RECORD(Sample, type, sign, time)
};

TEST(Record, VisitsFieldsInDeclarationOrder) {
  Sample sample{2, "abc", 5};
  std::vector<std::string> names;
  // The fields differ in type, so the visitor is generic and is instantiated for each of them.
  Korvel::ForEachField(sample, [&](std::string_view name, const auto&) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"type", "sign", "time"}));
}

TEST(Record, JsonRoundTripAndMissingFieldsKeepDefaults) {
  Sample sample{2, "abc", std::nullopt};
  // ordered_json is used so that the declaration order remains visible; the empty optional is
  // written as null instead of being left out.
  nlohmann::ordered_json json = sample;
  EXPECT_EQ(json.dump(), R"({"type":2,"sign":"abc","time":null})");
  Sample read = nlohmann::json::parse(R"({"sign":"x"})").get<Sample>();
  EXPECT_EQ(read.type, 1);
  EXPECT_EQ(read.sign, "x");
  EXPECT_FALSE(read.time.has_value());
}

struct Widths {
  std::int32_t code = 0;
  std::uint16_t port = 0;
  std::optional<std::int32_t> count;
  KORVEL_RECORD(Widths, code, port, count)
};

TEST(Record, IntegersThatDoNotFitTheirFieldAreRefusedNotWrapped) {
  // Wrapping would turn these into plausible values: 4294967496 is 2^32 + 200 and would read as
  // 200, 65536 as 0, a port of -1 as 65535, and 4294967297 as 1.
  const char* const refused[] = {
      R"({"code": 4294967496})", R"({"code": 2147483648})",  R"({"code": -2147483649})",          R"({"port": 65536})",
      R"({"port": -1})",         R"({"count": 4294967297})", R"({"code": 18446744073709551615})",
  };
  for (const char* text : refused) {
    EXPECT_THROW((void)nlohmann::json::parse(text).get<Widths>(), nlohmann::json::out_of_range) << text;
  }
  // The limits themselves must be accepted, which catches a range check that is off by one.
  const Widths edges =
      nlohmann::json::parse(R"({"code": -2147483648, "port": 65535, "count": 2147483647})").get<Widths>();
  EXPECT_EQ(edges.code, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(edges.port, 65535);
  EXPECT_EQ(edges.count, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
