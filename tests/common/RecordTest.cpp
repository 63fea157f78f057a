#include "korvel/common/Record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sample {
  int type = 1;
  std::string sign;
  std::optional<long long> time;
  KORVEL_RECORD(Sample, type, sign, time)
};

TEST(Record, VisitsFieldsInDeclarationOrder) {
  Sample sample{2, "abc", 5};
  std::vector<std::string> names;
  Korvel::ForEachField(sample, [&](std::string_view name, const auto&) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"type", "sign", "time"}));
}

TEST(Record, JsonRoundTripAndMissingFieldsKeepDefaults) {
  Sample sample{2, "abc", std::nullopt};
  nlohmann::ordered_json json = sample;
  EXPECT_EQ(json.dump(), R"({"type":2,"sign":"abc","time":null})");
  Sample read = nlohmann::json::parse(R"({"sign":"x"})").get<Sample>();
  EXPECT_EQ(read.type, 1);
  EXPECT_EQ(read.sign, "x");
  EXPECT_FALSE(read.time.has_value());
}

}  // namespace
