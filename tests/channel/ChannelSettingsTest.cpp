/*
 * Checks how channel settings are read from JSON text or a file, and how callback records survive
 * their text form. The two treat bad input in opposite ways: settings reject it with a
 * DecodingError, while listener records drop the unreadable fields and still come back. The
 * settings tests also separate a member that is absent, which keeps its default, from one that is
 * set to null.
 */
#include "korvel/channel/ChannelSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korvel/channel/ListenerMessages.h"
#include "korvel/common/Errors.h"

namespace {

using Channel::ChannelSettings;

TEST(ChannelSettings, AbsentMembersKeepTheAllSucceedingDefaults) {
  const ChannelSettings settings = ChannelSettings::Parse("{}");
  EXPECT_TRUE(settings.init.empty());
  EXPECT_TRUE(settings.login.success);
  EXPECT_EQ(settings.privacy, "agree");
  EXPECT_TRUE(settings.hasExitDialog);
  EXPECT_EQ(settings.deviceId, "sim-device-0001");
}

TEST(ChannelSettings, ReadsEveryAnswerFromTheFile) {
  const auto path = std::filesystem::temp_directory_path() / "korvel-channel-settings-test.json";
  {
    // The inner scope destroys the stream before Load runs, so the text is flushed and the file
    // closed by then.
    std::ofstream out(path);
    out << R"({"init": [{"success": false, "errMsg": "offline"}, {"success": true}],
               "login": {"success": false, "errMsg": "denied"},
               "pay": ["cancel", "failed"], "privacy": "refuse", "hasExitDialog": false,
               "deviceId": null, "channelType": -1, "config": {"k": "v"},
               "supportedFunctions": [101, 109], "goodsInfos": "goods"})";
  }
  const ChannelSettings settings = ChannelSettings::Load(path);
  // Removed ahead of the checks, since a failing ASSERT returns from the test at once and would
  // leave the file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(settings.init.size(), 2u);
  EXPECT_FALSE(settings.init[0].success);
  EXPECT_EQ(settings.init[0].errMsg, "offline");
  EXPECT_TRUE(settings.init[1].success);
  EXPECT_FALSE(settings.login.success);
  EXPECT_EQ(settings.login.errMsg, "denied");
  EXPECT_EQ(settings.pay, (std::vector<std::string>{"cancel", "failed"}));
  EXPECT_EQ(settings.privacy, "refuse");
  EXPECT_FALSE(settings.hasExitDialog);
  EXPECT_EQ(settings.deviceId, std::nullopt) << "an explicit null answers no text";
  EXPECT_EQ(settings.channelType, -1);
  EXPECT_EQ(settings.config.at("k"), "v");
  EXPECT_EQ(settings.supportedFunctions, (std::vector<std::int32_t>{101, 109}));
  EXPECT_EQ(settings.goodsInfos, "goods");
}

TEST(ChannelSettings, TheExampleFileIsValid) {
  const ChannelSettings settings = ChannelSettings::Load(KORVEL_CHANNEL_EXAMPLE_SETTINGS);
  EXPECT_EQ(settings.init.size(), 1u);
  EXPECT_EQ(settings.config.at("channelName"), "simulated");
}

TEST(ChannelSettings, RefusesWhatIsNotASettingsObject) {
  // Each text fails for one reason: empty input, an array at the top level, an unclosed object, an
  // unknown payment word, an unknown privacy word, text for a number, and an object where init
  // takes a list.
  for (const char* text : {"", "[]", "{", R"({"pay": ["maybe"]})", R"({"privacy": "later"})",
                           R"({"channelType": "seven"})", R"({"init": {"success": true}})"}) {
    EXPECT_THROW(ChannelSettings::Parse(text), Korvel::DecodingError) << text;
  }
  EXPECT_THROW(ChannelSettings::Load("/nonexistent/korvel/channel.json"), Korvel::DecodingError);
}

TEST(ListenerMessages, RecordsSurviveTheirTextFormWithAbsentFieldsKeptAbsent) {
  Channel::UserInfo user;
  user.errMsg = "ok";
  user.uid = "42";
  user.token = "t";
  const auto back = Channel::ListenerMessages::DecodeUserInfo(Channel::ListenerMessages::Encode(user));
  EXPECT_EQ(back->errMsg, "ok");
  EXPECT_EQ(back->uid, "42");
  EXPECT_EQ(back->userName, std::nullopt);
  EXPECT_EQ(back->token, "t");
}

TEST(ListenerMessages, UnreadableTextGivesARecordWithNoFields) {
  using Channel::ListenerMessages::DecodePayResult;
  // The last text is valid JSON with a number where orderId takes text, so a wrong type counts as
  // absent, just like broken JSON.
  for (const char* text : {"", "not json", "[1,2]", "null", R"({"orderId": 5})"}) {
    const auto record = DecodePayResult(text);
    ASSERT_NE(record, nullptr) << text;
    EXPECT_EQ(record->orderId, std::nullopt) << text;
  }
  const auto partial = DecodePayResult(R"({"orderId": 5, "cpOrderId": "B"})");
  EXPECT_EQ(partial->orderId, std::nullopt);
  EXPECT_EQ(partial->cpOrderId, "B");
}

}  // namespace
