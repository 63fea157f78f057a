/*
 * Checks WebSocketHelpers in both directions: messages are built and turned into outgoing JSON
 * bytes, and reply bytes are read back into a record. Text and Bytes convert between strings and
 * the optional byte vectors the helpers use, so inputs and expectations can be written as JSON
 * text. Reading has three outcomes besides success: a null pointer when there is nothing to read,
 * a parse_error for malformed or too deeply nested text, and a DecodingError for valid JSON that
 * does not fit the record.
 */
#include <gtest/gtest.h>

#include "korvel/client/Message/jsonMsg.h"
#include "korvel/common/Errors.h"

namespace {

using Json = WebSocketHelpers::Json;

std::string Text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Bytes("") yields a present but empty vector, which is a different input from std::nullopt; the
// tests for missing replies use both.
std::optional<std::vector<std::uint8_t>> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The defaults matter: a plain Payload{} must serialize to the id and name checked below.
struct Payload {
  int id = 3;
  std::string name = "n";
  KORVEL_RECORD(Payload, id, name)
};

TEST(WebSocketHelpersTest, CreateExternalMessageListsThePayloadsJsonBytes) {
  // cmdMerge is cmd * 65536 + subCmd, here 1 * 65536 + 2 = 65538. The payload is first written as
  // JSON and then listed byte by byte: 34, 104, 105, 34 spell hi with its quotes.
  EXPECT_EQ(Text(WebSocketHelpers::CreateExternalMessage(WebSocketHelpers::BuildWsMessage(1, 2, std::string("hi")))),
            R"({"cmdCode":1,"cmdMerge":65538,"data":[34,104,105,34]})");
  // A heartbeat carries cmdCode 0 and no payload, so its data spells the four letters of null.
  EXPECT_EQ(Text(WebSocketHelpers::CreateExternalMessage(WebSocketHelpers::BuildHeartbeatWsMessage())),
            R"({"cmdCode":0,"cmdMerge":0,"data":[110,117,108,108]})");
  // A byte array goes as its quoted Base64 text, not as raw bytes.
  EXPECT_EQ(Text(WebSocketHelpers::CreateExternalMessage(
                WebSocketHelpers::BuildWsMessage(0, 1, std::vector<std::uint8_t>{0xFF}))),
            R"({"cmdCode":1,"cmdMerge":1,"data":[34,47,119,61,61,34]})");
  // A record becomes an object of its fields, in declaration order.
  const auto record = WebSocketHelpers::CreateExternalMessage(WebSocketHelpers::BuildWsMessage(1, -1, Payload{}));
  const Json parsed = Json::parse(Text(record));
  // 65536 + (-1) = 65535: the sub-command is added, so a negative one lowers the upper half.
  // Joining the two with a bitwise or would give -1 instead.
  EXPECT_EQ(parsed["cmdMerge"], 65535);
  std::string payload;
  // Turns the listed byte values back into characters, so the payload can be compared as JSON
  // text.
  for (const auto& byte : parsed["data"]) payload += static_cast<char>(byte.get<int>());
  EXPECT_EQ(payload, R"({"id":3,"name":"n"})");
  EXPECT_FALSE(WebSocketHelpers::CreateExternalMessage(nullptr).has_value());
  // cmdCode stays 1 whatever the command is; cmd and subCmd are also kept unmerged on the message.
  auto message = WebSocketHelpers::BuildWsMessage(4, 5, 7);
  EXPECT_EQ(message->cmdCode, 1);
  EXPECT_EQ(message->cmd, 4);
  EXPECT_EQ(message->subCmd, 5);
}

TEST(WebSocketHelpersTest, ParseWsMessageFillsOnlyAbsentMembers) {
  Json empty = Json::object();
  // The same object comes back, changed in place; the caller's variable holds the defaults
  // afterwards.
  EXPECT_EQ(&WebSocketHelpers::ParseWsMessage(empty), &empty);
  EXPECT_EQ(empty.dump(), R"({"code":200,"message":""})");
  Json notFound = {{"code", 404}};
  EXPECT_EQ(WebSocketHelpers::ParseWsMessage(notFound).dump(), R"({"code":404,"message":""})");
  // A member that is present with null counts as present and is not replaced. The added code comes
  // after it because this Json type keeps insertion order.
  Json nullMessage = {{"message", nullptr}};
  EXPECT_EQ(WebSocketHelpers::ParseWsMessage(nullMessage).dump(), R"({"message":null,"code":200})");
  // A default-constructed Json is null, not an empty object, so there is nothing to fill and the
  // call throws.
  Json none;
  EXPECT_THROW(WebSocketHelpers::ParseWsMessage(none), Korvel::NullReferenceError);
}

TEST(WebSocketHelpersTest, BinaryDataReadsTheReplyRecord) {
  auto model = WebSocketHelpers::BinaryData(Bytes(R"({"responseStatus":0,"cmdCod":7})"));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->cmdCod, 7);
  EXPECT_EQ(model->responseStatus, 0);
  EXPECT_FALSE(model->data.has_value());
  EXPECT_FALSE(model->validMsg.has_value());
  EXPECT_EQ(model->cmdMerge, 0);

  // The reply's spelling "cmdCode" is not the record's "cmdCod".
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"cmdCode":7})"))->cmdCod, 0);

  // Member names match whatever their case (RESPONSESTATUS, msgid), and the unknown member x is
  // skipped without an error.
  auto full = WebSocketHelpers::OnMessageResult(Bytes(
      R"({"RESPONSESTATUS":-5,"data":[1,2,255],"validMsg":"坏","cmdMerge":65538,"msgid":9,"protocolSwitch":1,"x":{}})"));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->responseStatus, -5);
  EXPECT_EQ(full->data, (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(full->validMsg, "坏");
  EXPECT_EQ(full->cmdMerge, 65538);
  EXPECT_EQ(full->msgId, 9);
  EXPECT_EQ(full->protocolSwitch, 1);

  // Binary data may also arrive as Base64 text: AQI= decodes to the bytes 1 and 2, the same result
  // as the array [1,2].
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"data":"AQI="})"))->data, (std::vector<std::uint8_t>{1, 2}));
}

TEST(WebSocketHelpersTest, BinaryDataPrefersTheExactMemberNameOverOtherCases) {
  struct Case {
    const char* json;
    std::int32_t responseStatus;
  };
  // The exact spelling is tried before, after and behind several other spellings, so neither
  // "first wins" nor "last wins" would pass. The last case shows that another case is accepted
  // when the exact name is absent.
  for (const Case c :
       {Case{R"({"responseStatus":5,"RESPONSESTATUS":9})", 5}, Case{R"({"RESPONSESTATUS":9,"responseStatus":5})", 5},
        Case{R"({"ResponseStatus":5,"responsestatus":9,"responseStatus":3})", 3}, Case{R"({"RESPONSESTATUS":9})", 9}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(c.json))->responseStatus, c.responseStatus);
  }
  // The exact name wins even when the other spelling would fail to read.
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"MSGID":"x","msgId":4})"))->msgId, 4);
}

TEST(WebSocketHelpersTest, BinaryDataGivesNoneOrPassesTheJsonErrorOn) {
  EXPECT_EQ(WebSocketHelpers::BinaryData(std::nullopt), nullptr);
  EXPECT_EQ(WebSocketHelpers::OnMessageResult(std::nullopt), nullptr);
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes("")), nullptr);
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes("null")), nullptr);
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes("{")), nlohmann::json::parse_error);
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes("{} x")), nlohmann::json::parse_error);
  // From here on the JSON is well formed but does not fit: text for a number, 2^32 for a 32-bit
  // field, 256 for a byte, and an array where an object is expected.
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes(R"({"msgId":"seven"})")), Korvel::DecodingError);
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes(R"({"msgId":4294967296})")), Korvel::DecodingError);
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes(R"({"data":[256]})")), Korvel::DecodingError);
  EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes("[1]")), Korvel::DecodingError);
}

TEST(WebSocketHelpersTest, BinaryDataRefusesARepliesNestedTooDeepAsAParseError) {
  // Deep enough that a reader recursing once per bracket could exhaust the stack. The nesting is
  // tried at the top level and inside members of different types, since a limit must hold before
  // any member is converted.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& reply : {deep, R"({"data":)" + deep + "}", R"({"responseStatus":)" + deep + "}",
                                   R"({"validMsg":)" + deep + "}"}) {
    EXPECT_THROW(WebSocketHelpers::BinaryData(Bytes(reply)), nlohmann::json::parse_error);
  }
}

// A text member holding a number reads as its JSON text, a boolean as "True" or "False", as the
// serializer converts them; what it cannot read it names without quoting.
TEST(WebSocketHelpersTest, BinaryDataReadsANumberOrABooleanInTheTextAsItsJsonText) {
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"validMsg":12})"))->validMsg, "12");
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"validMsg":-0.5})"))->validMsg, "-0.5");
  EXPECT_EQ(WebSocketHelpers::BinaryData(Bytes(R"({"validMsg":true})"))->validMsg, "True");
  // Long and distinctive, so finding it in the error text can only mean that the value was quoted
  // there.
  const std::string secret(400, 'q');
  try {
    (void)WebSocketHelpers::BinaryData(Bytes(R"({"msgId":")" + secret + R"("})"));
    ADD_FAILURE() << "read";
  } catch (const Korvel::DecodingError& error) {
    EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
  }
}

}  // namespace
