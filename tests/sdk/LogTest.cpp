/*
 * Checks what the SDK's logging writes, from the text of a single value up to whole lines for
 * requests, broadcasts and errors, together with the settings that shape those lines. The LogValue
 * tests stand alone, and a message type built at run time supplies the floating-point fields. The
 * SdkTest cases send messages through a loopback channel, call Pump to have the callbacks run, and
 * then read what the recording console collected. The settings are static and shared, so those
 * tests set what they depend on before they call StartNet or send anything. The last tests cover
 * the plain console and message ids drawn from several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <list>
#include <random>
#include <thread>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include "SdkFixture.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"

namespace Korvel::Sdk {
namespace {

using Testing::RecordingConsole;
using Testing::SdkTest;

TEST(DataText, RulesInOrder) {
  // Ints, longs, bools and their lists carry a type label, while a single text goes out bare. An
  // empty list still shows its label.
  EXPECT_EQ(LogValue(5).DataText(), "[int] 5");
  EXPECT_EQ(LogValue(std::int64_t{5}).DataText(), "[long] 5");
  EXPECT_EQ(LogValue(true).DataText(), "[bool] True");
  EXPECT_EQ(LogValue(std::vector<std::int32_t>{1, 2, 3}).DataText(), "[intList] 1,2,3");
  EXPECT_EQ(LogValue(std::vector<std::int64_t>{4, -5}).DataText(), "[longList] 4,-5");
  EXPECT_EQ(LogValue(std::vector<bool>{true, false}).DataText(), "[boolList] True,False");
  EXPECT_EQ(LogValue(std::vector<std::string>{"a", "b"}).DataText(), "[stringList] a,b");
  EXPECT_EQ(LogValue(std::vector<std::int32_t>{}).DataText(), "[intList] ");
  EXPECT_EQ(LogValue("abc").DataText(), "abc");
  EXPECT_EQ(LogValue(std::string("abc")).DataText(), "abc");
  EXPECT_EQ(LogValue(nullptr).DataText(), "");
  EXPECT_EQ(LogValue().DataText(), "");
  // double and 16-bit integers have no rule of their own and give an empty text, not an error.
  // PlainText does write a double, as a later test shows.
  EXPECT_EQ(LogValue(1.5).DataText(), "");
  EXPECT_EQ(LogValue(static_cast<std::int16_t>(3)).DataText(), "");
  // A container outside the labelled lists is put in brackets, with a comma and a line break
  // between elements.
  EXPECT_EQ(LogValue(std::array<std::string, 2>{"a", "b"}).DataText(), "[a,\nb]");
  // The value 0 is shown although the wire format would leave it out.
  EXPECT_EQ(LogValue(IntValue(0)).DataText(), "{ \"value\": 0 }");
  EXPECT_EQ(LogValue(std::make_shared<IntValue>(3)).DataText(), "{ \"value\": 3 }");
  EXPECT_EQ(LogValue(std::shared_ptr<IntValue>()).DataText(), "");
  std::list<std::shared_ptr<IntValue>> messages{std::make_shared<IntValue>(1), nullptr};
  // A null element becomes an empty text but keeps its separator, so the number of elements can
  // still be read from the line.
  EXPECT_EQ(LogValue(messages).DataText(), "[{ \"value\": 1 },\n]");
  IntValueList list;
  list.Values() = {1, 2};
  EXPECT_EQ(LogValue(list.Values()).DataText(), "[intList] 1,2") << "the growable list of ints";
  struct Opaque {};
  EXPECT_EQ(LogValue(Opaque{}).DataText(), "");
}

// A message of the game code with floating-point fields: double d = 1, float f = 2, repeated
// double ds = 3, repeated float fs = 4.
class FloatingPointMessage {
 public:
  // Describes the message in code and builds it at run time, so no generated class is needed.
  FloatingPointMessage() {
    google::protobuf::FileDescriptorProto file;
    file.set_name("floating.proto");
    file.set_package("game");
    file.set_syntax("proto3");
    auto* type = file.add_message_type();
    type->set_name("Floats");
    using Field = google::protobuf::FieldDescriptorProto;
    const struct {
      const char* name;
      Field::Type type;
      Field::Label label;
    } fields[] = {{"d", Field::TYPE_DOUBLE, Field::LABEL_OPTIONAL},
                  {"f", Field::TYPE_FLOAT, Field::LABEL_OPTIONAL},
                  {"ds", Field::TYPE_DOUBLE, Field::LABEL_REPEATED},
                  {"fs", Field::TYPE_FLOAT, Field::LABEL_REPEATED}};
    int number = 0;
    for (const auto& f : fields) {
      auto* field = type->add_field();
      field->set_name(f.name);
      field->set_json_name(f.name);
      // Numbers run from 1 in table order. Make picks fields by index 0 to 3, so the order of the
      // table must not change.
      field->set_number(++number);
      field->set_type(f.type);
      field->set_label(f.label);
    }
    // The descriptor belongs to pool_, hence the plain pointer.
    descriptor_ = pool_.BuildFile(file)->message_type(0);
  }

  // The message relies on the factory's prototype and the pool's descriptor, so it must be
  // destroyed before this object.
  [[nodiscard]] std::unique_ptr<google::protobuf::Message> Make(double d, float f, const std::vector<double>& ds,
                                                                const std::vector<float>& fs) {
    std::unique_ptr<google::protobuf::Message> message(factory_.GetPrototype(descriptor_)->New());
    const google::protobuf::Reflection* r = message->GetReflection();
    r->SetDouble(message.get(), descriptor_->field(0), d);
    r->SetFloat(message.get(), descriptor_->field(1), f);
    for (const double v : ds) r->AddDouble(message.get(), descriptor_->field(2), v);
    for (const float v : fs) r->AddFloat(message.get(), descriptor_->field(3), v);
    return message;
  }

  // The JSON value the data text gives for `d` alone.
  std::string DoubleText(double d) { return Entry(LogValue(*Make(d, 0, {}, {})).DataText(), "\"d\": "); }
  // Works for a value of 0 as well, because the data text also writes fields that hold their
  // default.
  std::string FloatText(float f) { return Entry(LogValue(*Make(0, f, {}, {})).DataText(), "\"f\": "); }

 private:
  static std::string Entry(const std::string& json, const std::string& name) {
    // Cuts from behind the name to the next comma. This works for d and f because another field
    // follows each of them and a number's text has no comma.
    const std::size_t start = json.find(name) + name.size();
    return json.substr(start, json.find(',', start) - start);
  }

  // Members are destroyed in reverse order, so the factory goes before the pool whose descriptors
  // it uses.
  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_;
  const google::protobuf::Descriptor* descriptor_ = nullptr;
};

struct NumberText {
  // Float cases are stored as double too and are narrowed just before use.
  double value;
  const char* text;
};

TEST(DataText, FloatingPointFieldsTakeTheShortestTextThatReadsBackTheSameNumber) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Seventeen digits appear only where fewer would read back as another number, as with 0.1 + 0.2.
  // Small numbers switch to an exponent between 0.0001 and 0.00001, and the round 1e15 has one
  // while 100000 is written out. -0 keeps its sign. NaN and the infinities are quoted because JSON
  // has no number for them.
  const NumberText doubles[] = {
      {1.5, "1.5"},
      {1e-9, "1e-09"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100000, "100000"},
      {123456789012, "123456789012"},
      {1e15, "1e+15"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e21, "1e+21"},
      {0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {kInf, "\"Infinity\""},
      {-kInf, "\"-Infinity\""},
  };
  FloatingPointMessage message;
  for (const NumberText& c : doubles) EXPECT_EQ(message.DoubleText(c.value), c.text) << c.text;

  // The exponent comes earlier than for doubles: 1e6 is written as 1e+06, while 123456 and
  // 16777216 stay plain.
  const NumberText floats[] = {
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e-9, "1e-09"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {16777216, "16777216"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {-kInf, "\"-Infinity\""},
  };
  // The cast makes 0.1 the nearest float, and the text must be the shortest for that float.
  // Formatting it as a double would show digits such as 0.10000000149.
  for (const NumberText& c : floats) EXPECT_EQ(message.FloatText(static_cast<float>(c.value)), c.text) << c.text;

  EXPECT_EQ(LogValue(*message.Make(1.5, 0.25F, {1e-9, -kInf}, {0.1F, std::nanf("")})).DataText(),
            "{ \"d\": 1.5, \"f\": 0.25, \"ds\": [ 1e-09, \"-Infinity\" ], \"fs\": [ 0.1, \"NaN\" ] }");
  EXPECT_EQ(LogValue(1e-9).PlainText(), "1e-09") << "the plain text of a number takes the same form";
  EXPECT_EQ(LogValue(0.1F).PlainText(), "0.1");
}

TEST(DataText, FloatingPointTextsReadBackExactly) {
  FloatingPointMessage message;
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns, not random values, spread the cases over all exponents, including the
    // very small numbers.
    const double d = std::bit_cast<double>(random());
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // NaN and the infinities are skipped: their quoted text is not something strtod reads as a
    // number.
    if (std::isfinite(d)) {
      const std::string text = message.DoubleText(d);
      // Bits are compared, not values, since 0 == -0 would hide a lost sign.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<std::uint64_t>(d))
          << text;
    }
    if (std::isfinite(f)) {
      const std::string text = message.FloatText(f);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(f))
          << text;
    }
  }
}

TEST_F(SdkTest, SettingsStartWithTheirDefaults) {
  EXPECT_EQ(KorvelSetting::Url, "ws://127.0.0.1:10100/websocket");
  EXPECT_EQ(KorvelSetting::Version, "21.0.0.0");
  // A locale made here shows the built-in labels, whatever language the shared settings hold.
  KorvelLocale locale;
  EXPECT_EQ(locale.RequestCallbackName, "请求回调");
  EXPECT_EQ(locale.OtherCallbackName, "其他回调");
  EXPECT_EQ(locale.BroadcastName, "广播监听回调");
  EXPECT_EQ(locale.TimeName, "耗时");
}

TEST_F(SdkTest, StartNetWritesTwoLinesThenNeedsAChannel) {
  KorvelSetting::NetChannel.reset();
  // A try block instead of EXPECT_THROW, because the message text is checked too.
  try {
    KorvelSetting::StartNet();
    FAIL() << "StartNet without a channel must fail";
  } catch (const Korvel::NullReferenceError& error) {
    EXPECT_STREQ(error.what(), "NetChannel is null");
  }
  // Both lines were written before the missing channel was noticed, so a failed start still leaves
  // them in the log.
  ASSERT_EQ(console->Texts().size(), 2u);
  EXPECT_EQ(console->Texts()[0], "korvelSdkVersion: 21.0.0.0");
  EXPECT_EQ(console->Texts()[1], KorvelSetting::ProjectPage);
  // Starting outside dev mode turns the statistics off, and this happened even though the start
  // failed. The second start, now in dev mode, leaves the flag as it finds it.
  EXPECT_FALSE(KorvelSetting::EnableRequestCommandTimeStat);
  KorvelSetting::EnableDevMode = true;
  KorvelSetting::NetChannel = channel;
  KorvelSetting::StartNet();
  EXPECT_FALSE(KorvelSetting::EnableRequestCommandTimeStat) << "statistics never come back on";
  // One, not two: the first start had no channel to prepare.
  EXPECT_EQ(channel->PrepareCount(), 1);
}

TEST_F(SdkTest, StartNetNamesTheDeploymentsProjectPage) {
  // An empty page makes StartNet look up the deployment setting and store the result in
  // ProjectPage.
  KorvelSetting::ProjectPage.clear();
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::SdkProjectPage, "https://sdk.example/our-page");
  KorvelSetting::StartNet();
  // Reset comes before the checks, so an ASSERT that leaves the test early cannot pass the setting
  // on to others. The page is already stored by now.
  Korvel::DeploymentSettings::Reset();
  ASSERT_EQ(console->Texts().size(), 2u);
  EXPECT_EQ(console->Texts()[1], "https://sdk.example/our-page");
  EXPECT_EQ(KorvelSetting::ProjectPage, "https://sdk.example/our-page");

  // A page the program set itself is kept.
  KorvelSetting::ProjectPage = "https://sdk.example/set-by-the-game";
  KorvelSetting::StartNet();
  EXPECT_EQ(console->Texts().back(), "https://sdk.example/set-by-the-game");
  KorvelSetting::ProjectPage.clear();
}

TEST_F(SdkTest, StartNetInDevModeKeepsStatistics) {
  // Must come before StartNet, which decides about the statistics when it runs.
  KorvelSetting::EnableDevMode = true;
  KorvelSetting::StartNet();
  EXPECT_TRUE(KorvelSetting::EnableRequestCommandTimeStat);
}

TEST_F(SdkTest, EnglishLabelsStayAfterChina) {
  KorvelSetting::SetLanguage(KorvelLanguage::Us);
  // Choosing China after Us does not bring the Chinese labels back, so the order of these two
  // calls is the point of the test.
  KorvelSetting::SetLanguage(KorvelLanguage::China);
  EXPECT_EQ(KorvelSetting::Locale->OtherCallbackName, "OtherCallback");
  ExternalMessage broadcast;
  broadcast.SetCmdCode(1);
  // Nothing listens to this command, so the broadcast ends up in the fallback line. Merge puts the
  // command in the upper 16 bits: 7001 * 65536 + 2 = 458817538.
  broadcast.SetCmdMerge(CmdKit::Merge(7001, 2));
  channel->Push(broadcast);
  channel->Pump();
  ASSERT_EQ(console->Texts().size(), 1u);
  EXPECT_EQ(console->Texts()[0], "OtherCallback cmd:7001-2 { \"cmdCode\": 1, \"cmdMerge\": 458817538 }");
}

TEST_F(SdkTest, RequestLineOutsideDevModeHandsTheValueItself) {
  RequestCommand::OfInt(CmdKit::Merge(7002, 1), 5)
      ->OnCallback([](const ResponseResultPtr& r) { r->Log(r->GetInt()); })
      ->Execute();
  channel->Pump();
  ASSERT_EQ(console->values.size(), 1u);
  // The console receives the typed value, not a finished line, so a console can format it in its
  // own way.
  EXPECT_EQ(console->values[0].GetKind(), LogValue::Kind::Int);
  EXPECT_EQ(console->values[0].DataText(), "[int] 5");
}

TEST_F(SdkTest, RequestLineInDevMode) {
  KorvelSetting::EnableDevMode = true;
  // The next request then takes id 1, which the expected line contains.
  KorvelSetting::MsgIdSeq = 0;
  auto request = RequestCommand::OfInt(65538, 5);
  request->OnCallback([this](const ResponseResultPtr& r) {
    // The test clock moves only by hand, so the measured time is exactly 35 ms and the line can be
    // compared whole.
    clock.Advance(std::chrono::milliseconds(35));
    r->Log(r->GetInt());
    r->Log(r->GetInt());
  });
  request->Execute();
  channel->Pump();
  ASSERT_EQ(console->Texts().size(), 2u);
  // The dots stand in for the title, as this request was given none. 65538 splits into command 1
  // and sub-command 2.
  EXPECT_EQ(console->Texts()[0], "[msgId:1][Execute][请求回调: ...][cmd:1-2][耗时 35 ms] [int] 5");
  EXPECT_EQ(console->Texts()[1], console->Texts()[0]) << "the stopwatch stays stopped";
}

TEST_F(SdkTest, BroadcastLineInEveryModeAndResultWithoutOwnerWritesNothing) {
  const std::int32_t cmd = CmdKit::Merge(1, 2);
  // The 64-bit literal makes the label [long]; a plain 7 would give [int].
  ListenCommand::Of(cmd, [](const ResponseResultPtr& r) { r->Log(std::int64_t{7}); });
  ExternalMessage broadcast;
  broadcast.SetCmdCode(1);
  broadcast.SetCmdMerge(cmd);
  channel->Push(broadcast);
  channel->Pump();
  ASSERT_EQ(console->Texts().size(), 1u);
  EXPECT_EQ(console->Texts()[0], "[广播监听回调] [...] [cmd:1-2] [long] 7");

  KorvelSetting::EnableDevMode = true;
  // The null is the missing owner. Without one there is no request or listener to describe, so Log
  // returns without a line even in dev mode.
  auto lonely = ResponseResult::Of(std::make_shared<ExternalMessage>(), nullptr);
  lonely->Log(5);
  EXPECT_EQ(console->Texts().size(), 1u);
}

TEST_F(SdkTest, ErrorLineUsesServerTextThenTitleThenDots) {
  const std::int32_t cmd = CmdKit::Merge(7003, 1);
  channel->SetServer([](const ExternalMessage& request) {
    std::optional<ExternalMessage> reply = LoopbackNetChannel::Echo(request);
    // Three ids in a row give each remainder once, whatever the first id is. Remainder 0 has code
    // 5 with neither text nor title, 1 has code 6 with a server text, and 2 has code 6 with an
    // empty text.
    reply->SetResponseStatus(request.MsgId() % 3 == 0 ? 5 : 6);
    if (request.MsgId() % 3 == 1) reply->SetValidMsg("server says no");
    // An empty text is present on the wire but counts as none here, so the mapped title "six" is
    // used.
    if (request.MsgId() % 3 == 2) reply->SetValidMsg("");
    return reply;
  });
  CmdKit::MappingErrorCode(6, "six");
  for (int i = 0; i < 3; ++i) RequestCommand::Of(cmd)->Execute();
  channel->Pump();
  ASSERT_EQ(console->Texts().size(), 3u);
  for (const std::string& line : console->Texts()) {
    // The starting id is not fixed, so the three forms can come in different orders and each line
    // may match any of them.
    EXPECT_TRUE(line == "[errorCode: 5] - [errorMessage: ...] - [cmd:7003-1] - [1]" ||
                line == "[errorCode: 6] - [errorMessage: server says no] - [cmd:7003-1] - [1]" ||
                line == "[errorCode: 6] - [errorMessage: six] - [cmd:7003-1] - [1]")
        << line;
  }
}

}  // namespace
}  // namespace Korvel::Sdk

namespace Korvel::Sdk {
namespace {

TEST(SimpleGameConsole, WritesThePlainTextAndALineEnd) {
  SimpleGameConsole console;
  testing::internal::CaptureStdout();
  console.Log(LogValue("line"));
  // An empty value still ends its line, which gives the blank line in the output. Lists and bools
  // appear without the type labels that DataText adds.
  console.Log(LogValue());
  console.Log(LogValue(std::vector<std::int32_t>{1, 2}));
  console.Log(LogValue(true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\n\n1,2\nTrue\n");
}

TEST(MessageIds, StayDistinctAcrossThreads) {
  constexpr int kThreads = 6;
  constexpr int kEach = 5000;
  // Sized before the threads start and never resized while they run. Each thread appends only to
  // its own inner vector, so no lock is needed.
  std::vector<std::vector<std::int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(RequestCommand::Of(65538)->MsgId());
    });
  }
  // All threads must have finished before their vectors are read.
  for (auto& thread : threads) thread.join();
  std::vector<std::int32_t> all;
  for (const auto& list : ids) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "each thread sees rising ids";
    all.insert(all.end(), list.begin(), list.end());
  }
  // adjacent_find sees only neighbours, so the ids must be sorted for it to find a duplicate drawn
  // by two different threads.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace Korvel::Sdk
