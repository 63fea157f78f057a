// Every public entry that takes a text and is handed none (a null pointer).

#include <gtest/gtest.h>

#include <functional>

#include "SdkFixture.h"
#include "korvel/common/Errors.h"

namespace Korvel::Sdk {
namespace {

// Each test starts from FreshSdk's reset, so message ids count from 0 and no titles are mapped.
class NullTexts : public Testing::FreshSdk {};

// One row of the table: `call` is handed the null pointer, `param` is the parameter name the error
// must carry, and `unchanged` is asked afterwards, once the refusal has been caught.
struct NullTextEntry {
  const char* entry;
  const char* param;
  std::function<void(const char*)> call;
  std::function<bool()> unchanged;
};

TEST_F(NullTexts, SettersBuildersAndRegistriesRefuseNoneAndChangeNothing) {
  ExternalMessage envelope;
  envelope.SetValidMsg("kept");
  ExternalMessage absent;
  StringValue value("kept");
  // Request code 1 gets a title first, so a refused mapping that still wrote would show. Codes 2
  // and 3 stay unmapped, and their getters must go on answering "...".
  CmdKit::MappingRequest(1, "kept");
  const std::int32_t ids = KorvelSetting::MsgIdSeq.load();
  const NullTextEntry entries[] = {
      {"ExternalMessage::SetValidMsg", "value", [&](const char* text) { envelope.SetValidMsg(text); },
       [&] { return envelope.HasValidMsg() && envelope.ValidMsg() == "kept"; }},
      {"ExternalMessage::SetValidMsg on an absent field", "value", [&](const char* text) { absent.SetValidMsg(text); },
       [&] { return !absent.HasValidMsg(); }},
      {"StringValue::SetValue", "value", [&](const char* text) { value.SetValue(text); },
       [&] { return value.Value() == "kept"; }},
      {"StringValue's constructor", "value", [](const char* text) { StringValue made(text); }, [] { return true; }},
      {"RequestCommand::OfString", "value", [](const char* text) { (void)RequestCommand::OfString(65538, text); },
       [&] { return KorvelSetting::MsgIdSeq.load() == ids; }},
      {"CmdKit::MappingRequest", "title", [](const char* text) { CmdKit::MappingRequest(1, text); },
       [] { return CmdKit::GetRequestTitle(1) == "kept"; }},
      {"CmdKit::MappingBroadcast", "title", [](const char* text) { CmdKit::MappingBroadcast(2, text); },
       [] { return CmdKit::GetBroadcastTitle(2) == "..."; }},
      {"CmdKit::MappingErrorCode", "title", [](const char* text) { CmdKit::MappingErrorCode(3, text); },
       [] { return CmdKit::GetErrorCodeTitle(3) == "..."; }},
      {"ByteString::CopyFrom", "text", [](const char* text) { (void)ByteString::CopyFrom(text); }, [] { return true; }},
  };
  for (const NullTextEntry& entry : entries) {
    SCOPED_TRACE(entry.entry);
    try {
      entry.call(nullptr);
      // Reached only when the call returned normally. ADD_FAILURE does not leave the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << "none was taken";
    } catch (const Korvel::ArgumentNullError& error) {
      EXPECT_EQ(error.ParamName(), entry.param);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "another error: " << error.what();
    }
    EXPECT_TRUE(entry.unchanged());
  }
  // Of takes the next id. Had the refused OfString used one up, this would be ids + 2.
  EXPECT_EQ(RequestCommand::Of(65538)->MsgId(), ids + 1) << "the refused builder took no message id";
}

TEST_F(NullTexts, AwaitingATextOfNoneFailsTheAwaitableWithTheSameError) {
  const char* const none = nullptr;
  // Stands outside the try: the refusal must not be thrown here but be kept in the awaitable,
  // which is ready at once and throws it from Result.
  ResponseAwaitable awaited = RequestCommand::OfAwaitString(65538, none);
  ASSERT_TRUE(awaited.IsReady());
  try {
    (void)awaited.Result();
    ADD_FAILURE() << "none was taken";
  } catch (const Korvel::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "value");
  }
  // An absolute 0 works because the fixture's reset sets the counter to 0 before the test.
  EXPECT_EQ(KorvelSetting::MsgIdSeq.load(), 0);
}

TEST_F(NullTexts, LoggingNoneGivesTheEmptyText) {
  const char* const none = nullptr;
  char* const writableNone = nullptr;
  // const char* and char* are different types in overload resolution, so both are tried.
  for (const LogValue& logged : {LogValue(none), LogValue(writableNone)}) {
    EXPECT_EQ(logged.GetKind(), LogValue::Kind::None);
    EXPECT_EQ(logged.DataText(), "");
    EXPECT_EQ(logged.PlainText(), "");
  }
  // A null element keeps its place as an empty text between two ",\n" separators.
  EXPECT_EQ(LogValue(std::vector<const char*>{"a", nullptr, "b"}).DataText(), "[a,\n,\nb]");
}

}  // namespace
}  // namespace Korvel::Sdk
