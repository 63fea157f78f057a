/*
 * Pins the bytes ExternalMessage reads and writes, along with its rules for presence, equality,
 * merging, copying, JSON and the descriptor. Frames are written as hex text: Parse turns the text
 * into a message and Encode turns a message back, so checks compare readable bytes. A tag byte is
 * the field number times eight plus the wire type, so 08 is field 1 as a varint and 32 is field 6
 * as length-delimited. The sharing tests compare addresses instead, to tell a slice of a frame
 * from a copy. Each test builds its own messages, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/KorvelReflection.h"
#include "korvel/sdk/ValueMessages.h"

namespace Korvel::Sdk {
namespace {

using Testing::Bytes;
using Testing::Hex;

// Goes through the parser rather than MergeFrom, so an end-group tag at the top level is an error
// here and not a quiet stop. Throws InvalidProtocolBufferError on malformed bytes.
ExternalMessage Parse(const std::string& hex) { return ExternalMessage::Parser().ParseFrom(Bytes(hex)); }

std::string Encode(const ExternalMessage& message) { return Hex(message.ToByteArray()); }

TEST(EnvelopeEncoding, WorkedEncodings) {
  ExternalMessage request;
  request.SetCmdCode(1);
  request.SetCmdMerge(65538);
  request.SetData(IntValue(5).ToByteString());
  request.SetMsgId(1);
  // 65538 is cut into groups of seven bits, lowest first: 2, 0 and 4, with the high bit set on all
  // but the last, which gives 82 80 04. The payload 08 0A is IntValue 5 in zigzag form, where 5
  // becomes 10.
  EXPECT_EQ(Encode(request), "08 01 18 82 80 04 32 02 08 0A 38 01");
  EXPECT_EQ(request.CalculateSize(), 12);

  ExternalMessage noPayload;
  noPayload.SetCmdCode(1);
  noPayload.SetCmdMerge(65538);
  noPayload.SetMsgId(2);
  EXPECT_EQ(Encode(noPayload), "08 01 18 82 80 04 38 02");

  ExternalMessage emptyPayload = noPayload;
  emptyPayload.SetData(IntValue(0).ToByteString());
  emptyPayload.SetMsgId(3);
  // IntValue 0 encodes to no bytes at all, yet the data field was set, so its tag and a zero
  // length are still written. A receiver can thus tell a payload of 0 from the missing payload
  // above.
  EXPECT_EQ(Encode(emptyPayload), "08 01 18 82 80 04 32 00 38 03");

  EXPECT_EQ(Encode(ExternalMessage()), "");

  ExternalMessage kicked;
  kicked.SetResponseStatus(-1007);
  // The status is zigzag coded: -1007 becomes 2 * 1007 - 1 = 2013, which fits the two bytes DD 0F.
  // A plain varint would need ten.
  EXPECT_EQ(Encode(kicked), "20 DD 0F");

  ExternalMessage negative;
  negative.SetCmdMerge(-65536);
  // cmdMerge is not zigzag coded. The negative value is sign-extended to 64 bits first, so it
  // takes ten bytes after the tag, 11 in all.
  EXPECT_EQ(Encode(negative), "18 80 80 FC FF FF FF FF FF FF 01");
  EXPECT_EQ(negative.CalculateSize(), 11);
}

TEST(EnvelopeEncoding, EmptyEnvelopeRoundTrip) {
  ExternalMessage empty;
  EXPECT_EQ(empty.CalculateSize(), 0);
  EXPECT_EQ(empty.ToString(), "{ }");
  const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(std::span<const std::uint8_t>());
  EXPECT_EQ(parsed.CmdCode(), 0);
  EXPECT_EQ(parsed.ResponseStatus(), 0);
  EXPECT_FALSE(parsed.HasResponseStatus());
  EXPECT_FALSE(parsed.HasData());
}

TEST(EnvelopePresence, OptionalZeroIsPresentAndClearKeepsNothing) {
  ExternalMessage message;
  message.SetProtocolSwitch(0);
  EXPECT_TRUE(message.HasProtocolSwitch());
  EXPECT_EQ(Encode(message), "10 00");
  EXPECT_EQ(message.ToString(), "{ \"protocolSwitch\": 0 }");
  message.ClearProtocolSwitch();
  EXPECT_EQ(Encode(message), "");
  EXPECT_EQ(message.ProtocolSwitch(), 0);
  message.SetProtocolSwitch(9);
  // Clearing must drop the stored 9 as well as the presence flag; otherwise the getter would go on
  // returning it.
  message.ClearProtocolSwitch();
  EXPECT_EQ(message.ProtocolSwitch(), 0) << "a cleared field reads as its default";
  message.SetProtocolSwitch(4);
  EXPECT_EQ(Encode(message), "10 04");
}

// Unlike the optional fields, cmdCode has no presence: 0 means unset. A frame that spells out 08
// 00 therefore parses but comes back two bytes shorter.
TEST(EnvelopePresence, CmdCodeZeroIsNeverWritten) {
  ExternalMessage message;
  message.SetCmdCode(0);
  EXPECT_EQ(Encode(message), "");
  const ExternalMessage parsed = Parse("08 00");
  EXPECT_EQ(parsed.CmdCode(), 0);
  EXPECT_EQ(Encode(parsed), "");
}

TEST(EnvelopePresence, EmptyTextAndBytesArePresent) {
  ExternalMessage message;
  message.SetValidMsg("");
  EXPECT_EQ(Encode(message), "2A 00");
  message.ClearValidMsg();
  message.SetData(ByteString());
  EXPECT_EQ(Encode(message), "32 00");
  message.ClearData();
  EXPECT_FALSE(message.HasValidMsg());
  EXPECT_FALSE(message.HasData());
  EXPECT_EQ(message.ValidMsg(), "");
  EXPECT_TRUE(message.Data().empty());
}

TEST(EnvelopeEncoding, NegativeNumbersTakeTenBytesAndRoundTrip) {
  ExternalMessage message;
  message.SetCmdCode(-1);
  message.SetProtocolSwitch(-2);
  message.SetCmdMerge(-3);
  message.SetMsgId(std::numeric_limits<std::int32_t>::min());
  // Each of the four fields costs one tag byte and ten value bytes, so 4 * 11 = 44.
  EXPECT_EQ(message.CalculateSize(), 44);
  const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(message.ToByteArray());
  EXPECT_EQ(parsed.CmdCode(), -1);
  EXPECT_EQ(parsed.ProtocolSwitch(), -2);
  EXPECT_EQ(parsed.CmdMerge(), -3);
  EXPECT_EQ(parsed.MsgId(), std::numeric_limits<std::int32_t>::min());
  ExternalMessage wrapped;
  wrapped.SetMsgId(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Encode(wrapped), "38 80 80 80 80 F8 FF FF FF FF 01");
}

TEST(EnvelopeDecoding, LaterValueWinsAndWrongWireTypeIsUnknown) {
  EXPECT_EQ(Parse("38 01 38 05").MsgId(), 5);
  // 0A is field 1 with the length-delimited wire type, while cmdCode is a varint. The field is
  // kept among the unknown ones instead of being converted or rejected, so it is written back
  // unchanged.
  const ExternalMessage odd = Parse("0A 01 41");
  EXPECT_EQ(odd.CmdCode(), 0);
  ASSERT_NE(odd.GetUnknownFields(), nullptr);
  EXPECT_EQ(Encode(odd), "0A 01 41");
}

TEST(EnvelopeDecoding, UnknownFieldsSurviveAfterFieldSevenAndCountInSize) {
  // Fields 8 and 9 are not in the schema. They arrive around the known fields but are written
  // after them: four known bytes plus 40 07 and 4A 01 7A make the size of 9.
  const ExternalMessage message = Parse("40 07 08 01 38 02 4A 01 7A");
  EXPECT_EQ(message.CmdCode(), 1);
  EXPECT_EQ(message.MsgId(), 2);
  EXPECT_EQ(Encode(message), "08 01 38 02 40 07 4A 01 7A");
  EXPECT_EQ(message.CalculateSize(), 9);
  EXPECT_NE(message, Parse("08 01 38 02"));
  EXPECT_NE(Parse("40 07"), Parse("40 08"));
}

TEST(EnvelopeDecoding, UnknownFieldsAreWrittenByNumberThenKind) {
  // Field 9 as length-delimited, then field 8, then field 9 as varint: numbers keep the order in
  // which they were first met; under one number varints come before length-delimited values.
  const ExternalMessage message = Parse("4A 01 61 40 01 48 05 45 01 02 03 04");
  EXPECT_EQ(Encode(message), "48 05 4A 01 61 40 01 45 01 02 03 04");
  EXPECT_EQ(message, Parse("48 05 4A 01 61 40 01 45 01 02 03 04"));
}

TEST(EnvelopeDecoding, GroupsAreKeptWhole) {
  // 43 opens a group under field 8 and 44 closes it. The 48 01 inside belongs to the group, and
  // parsing goes on with msgId right after the closing tag.
  const ExternalMessage message = Parse("43 48 01 44 38 01");
  EXPECT_EQ(message.MsgId(), 1);
  EXPECT_EQ(Encode(message), "38 01 43 48 01 44");
}

TEST(EnvelopeDecoding, InvalidUtf8ReadsAsReplacementCharacter) {
  EXPECT_EQ(Parse("2A 01 FF").ValidMsg(), "\xEF\xBF\xBD");
  // C3 announces a continuation byte, but 28 is not one. Only C3 is replaced; the 28 is read again
  // as an ordinary "(".
  EXPECT_EQ(Parse("2A 03 61 C3 28").ValidMsg(), "a\xEF\xBF\xBD(");
  // The expected literal is split in two because a hex escape takes as many hex digits as follow,
  // and the A would otherwise become part of \xBD.
  EXPECT_EQ(Parse("2A 03 E2 82 41").ValidMsg(),
            "\xEF\xBF\xBD"
            "A")
      << "a truncated sequence is one replacement";
  EXPECT_EQ(Parse("2A 03 E2 82 AC").ValidMsg(), "\xE2\x82\xAC");
}

TEST(EnvelopeDecoding, MalformedFramesFail) {
  // In order: a length beyond the end, a stray end-group tag, tag zero, a missing value, a varint
  // longer than ten bytes, a length of 2^31, wire types 6 and 7, a group left open, a group for
  // field 8 closed by field 9, and a length of 2^32 - 1. The two huge lengths do not fit a signed
  // 32-bit size, so they must be refused before anything is allocated or skipped.
  for (const char* frame : {"32 05 08", "0C", "00", "08", "08 FF FF FF FF FF FF FF FF FF FF 01", "2A 80 80 80 80 08",
                            "0E 00", "0F", "43 48 01", "43 4C", "32 FF FF FF FF 0F"}) {
    SCOPED_TRACE(frame);
    EXPECT_THROW((void)Parse(frame), InvalidProtocolBufferError);
  }
}

TEST(EnvelopeDecoding, DeeplyNestedGroupsHitTheLimit) {
  std::string deep;
  // Each 43 opens another group inside the previous one, which makes 200 levels.
  for (int i = 0; i < 200; ++i) deep += "43 ";
  EXPECT_THROW((void)Parse(deep), InvalidProtocolBufferError);
}

TEST(EnvelopeDecoding, StreamDecodingStopsQuietlyAtEndGroup) {
  ExternalMessage message;
  message.SetCmdCode(9);
  // 0C is an end-group tag for field 1 with no group open. MergeFrom takes msgId before it and
  // leaves the 08 01 behind it unread, which is why cmdCode keeps its earlier 9. The parser
  // refuses the same bytes.
  const auto bytes = Bytes("38 01 0C 08 01");
  message.MergeFrom(std::span<const std::uint8_t>(bytes));
  EXPECT_EQ(message.MsgId(), 1);
  EXPECT_EQ(message.CmdCode(), 9);
  EXPECT_THROW((void)ExternalMessage::Parser().ParseFrom(bytes), InvalidProtocolBufferError);
}

TEST(EnvelopeDecoding, FailedStreamDecodeKeepsWhatCameBefore) {
  ExternalMessage message;
  // The data field claims nine bytes but one is left. Fields are stored as they are read and
  // nothing is rolled back, so a caller that catches the error holds a partly updated message.
  const auto bytes = Bytes("38 04 18 05 32 09 01");
  EXPECT_THROW(message.MergeFrom(std::span<const std::uint8_t>(bytes)), InvalidProtocolBufferError);
  EXPECT_EQ(message.MsgId(), 4);
  EXPECT_EQ(message.CmdMerge(), 5);
  EXPECT_FALSE(message.HasData());
}

TEST(EnvelopeEquality, PresenceIsIgnoredUnknownFieldsAreNot) {
  ExternalMessage absent;
  ExternalMessage zero;
  zero.SetProtocolSwitch(0);
  zero.SetValidMsg("");
  zero.SetData(ByteString());
  EXPECT_EQ(absent, zero);
  // Equal messages need not have equal bytes: the present but empty fields still write their tags.
  // Comparing encodings is therefore no substitute for operator==.
  EXPECT_NE(absent.ToByteArray(), zero.ToByteArray());
  ExternalMessage other;
  other.SetMsgId(1);
  EXPECT_NE(absent, other);
  // The cast picks the IMessage overload. A null pointer and a message of another type both
  // compare as unequal instead of failing.
  EXPECT_FALSE(absent.Equals(static_cast<const IMessage*>(nullptr)));
  IntValue notAnEnvelope;
  EXPECT_FALSE(absent.Equals(&notAnEnvelope));
  EXPECT_EQ(Parse("08 01 40 01").GetHashCode(), Parse("08 01 40 01").GetHashCode());
}

// Unknown fields are equal when they hold the same numbers with the same values in the same
// order under each number; the order in which different numbers arrived does not count.
struct UnknownEquality {
  // Hex text of the unknown fields alone; the test puts a known field in front where the message
  // type needs one.
  const char* a;
  const char* b;
  bool equal;
};

TEST(EnvelopeEquality, UnknownFieldsCompareNumberByNumber) {
  const UnknownEquality cases[] = {
      {"40 01 48 02", "48 02 40 01", true},
      {"40 01 48 02 40 03", "48 02 40 01 40 03", true},
      {"40 01 4A 01 61 48 02", "48 02 4A 01 61 40 01", true},
      {"40 01 45 01 02 03 04", "45 01 02 03 04 40 01", true},  // one number: varints before 32-bit values
      {"43 48 01 50 02 44", "43 50 02 48 01 44", true},        // the same rule inside a group
      {"40 01 43 48 01 44", "43 48 01 44 40 01", true},
      {"40 01 40 02", "40 02 40 01", false},  // under one number the order counts
      {"40 01", "40 01 48 02", false},
      {"40 01", "48 01", false},
      {"40 01 48 02", "40 02 48 01", false},
      {"43 48 01 44", "43 48 02 44", false},
  };
  for (const UnknownEquality& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    // The 08 01 prefix is cmdCode 1, so a difference can come only from the unknown part.
    const ExternalMessage a = Parse(std::string("08 01 ") + c.a);
    const ExternalMessage b = Parse(std::string("08 01 ") + c.b);
    EXPECT_EQ(a == b, c.equal);
    // Checked both ways round, because a comparison that only looked up the left side's numbers on
    // the right would accept 40 01 against 40 01 48 02.
    EXPECT_EQ(b == a, c.equal);
    if (c.equal) {
      EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    }
    // The same rules must hold for the other message types. Here 08 0A is the value 5, and fields
    // 8, 9 and 10 are unknown to IntValue too.
    const IntValue x = IntValue::Parser().ParseFrom(Bytes(std::string("08 0A ") + c.a));
    const IntValue y = IntValue::Parser().ParseFrom(Bytes(std::string("08 0A ") + c.b));
    EXPECT_EQ(x == y, c.equal);
    if (c.equal) {
      EXPECT_EQ(x.GetHashCode(), y.GetHashCode());
    }
    const StringValueList p = StringValueList::Parser().ParseFrom(Bytes(c.a));
    const StringValueList q = StringValueList::Parser().ParseFrom(Bytes(c.b));
    EXPECT_EQ(p == q, c.equal);
  }
  // Encoding keeps the order in which the numbers were first met.
  EXPECT_EQ(Encode(Parse("48 02 40 01")), "48 02 40 01");
}

TEST(EnvelopeMerge, FieldByFieldRules) {
  // cmdCode 3, responseStatus 5 (zigzag 0A), validMsg "a" and one unknown field 8.
  ExternalMessage target = Parse("08 03 20 0A 2A 01 61 40 01");
  ExternalMessage other;
  other.SetResponseStatus(0);
  other.SetCmdCode(0);
  target.MergeFrom(other);
  EXPECT_TRUE(target.HasResponseStatus());
  EXPECT_EQ(target.ResponseStatus(), 0) << "a present 0 overwrites";
  EXPECT_EQ(target.CmdCode(), 3) << "cmd_code 0 never overwrites";
  EXPECT_EQ(target.ValidMsg(), "a") << "an absent text keeps the target's";
  // A present empty text does overwrite, just like the present 0 above. Unknown values are
  // appended under their number, so 40 02 joins 40 01 and does not replace it.
  target.MergeFrom(Parse("40 02 2A 00"));
  EXPECT_EQ(target.ValidMsg(), "");
  EXPECT_TRUE(target.HasValidMsg());
  EXPECT_EQ(Encode(target), "08 03 20 00 2A 00 40 01 40 02");
  target.MergeFrom(nullptr);
  EXPECT_EQ(Encode(target), "08 03 20 00 2A 00 40 01 40 02");
}

TEST(EnvelopeCopy, CopiesAreEqualAndIndependent) {
  ExternalMessage source = Parse("08 01 18 02 40 01");
  source.SetData(ByteString::CopyFrom(std::string(40, 'x')));
  ExternalMessage copy = source.Clone();
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.ToByteArray(), source.ToByteArray());
  // Forty bytes are enough for the buffer to be shared, so cloning a message with a large payload
  // does not copy the payload.
  EXPECT_EQ(copy.Data().data(), source.Data().data()) << "bytes are shared";
  source.MergeFrom(Parse("40 09"));
  EXPECT_NE(copy, source) << "unknown fields are deep-copied";
}

// Tells sharing from copying by address: true when part lies inside whole's memory. For an empty
// part the answer means nothing, so callers rule that case out themselves.
bool Within(const ByteString& part, const ByteString& whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(EnvelopeParse, PayloadOfAFrameHeldAsByteStringSharesTheFrame) {
  ExternalMessage source;
  source.SetCmdMerge(65538);
  source.SetData(ByteString::CopyFrom(std::string(1024, 'p')));
  source.SetMsgId(7);
  ByteString frame = source.ToByteString();
  ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(frame);
  EXPECT_EQ(parsed, source);
  EXPECT_TRUE(Within(parsed.Data(), frame)) << "the payload is a slice of the frame, not a copy";
  frame = ByteString();  // the slice keeps the frame's bytes alive
  EXPECT_EQ(parsed.Data().View(), std::string(1024, 'p'));
  EXPECT_EQ(parsed.ToByteArray(), source.ToByteArray());

  // A payload of a frame parsed from a span, and a short payload, are copies of their own.
  const std::vector<std::uint8_t> bytes = source.ToByteArray();
  // Only the content is compared here, since a span has no owner that a slice could keep alive.
  EXPECT_EQ(ExternalMessage::Parser().ParseFrom(bytes).Data(), source.Data());
  source.SetData(ByteString::CopyFrom("short"));
  const ByteString shortFrame = source.ToByteString();
  const auto shared = ExternalMessage::Parser().ParseShared(shortFrame);
  EXPECT_EQ(shared->Data().View(), "short");
  EXPECT_FALSE(Within(shared->Data(), shortFrame));
}

TEST(EnvelopeParse, BytesListInsideASharedPayloadSliceTheSameFrame) {
  ByteValueList list;
  // Lengths on both sides of the sharing limit: 300 and 20 bytes are shared, while the single byte
  // in the middle is too short.
  list.Values() = {ByteString::CopyFrom(std::string(300, 'a')), ByteString::CopyFrom({0x01}),
                   ByteString::CopyFrom(std::string(20, 'b'))};
  ExternalMessage source;
  source.SetData(list.ToByteString());
  const ByteString frame = source.ToByteString();
  const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(frame);
  // The payload is already a slice, and slicing it again still points into the outer frame. A
  // nested list is thus decoded without copying its long elements at either level.
  const ByteValueList inner = ByteValueList::Parser().ParseFrom(parsed.Data());
  EXPECT_EQ(inner, list);
  EXPECT_TRUE(Within(inner.Values()[0], frame));
  EXPECT_TRUE(Within(inner.Values()[2], frame));
}

TEST(ByteStringSlice, SharesLongSlicesAndCopiesShortOnes) {
  std::string text(100, '\0');
  // Each byte holds its own offset, so a slice that starts in the wrong place shows at once.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i);
  const ByteString whole = ByteString::CopyFrom(text);
  struct Case {
    std::size_t offset, count;
    // The limit is 16 bytes: {10, 16} is shared, {3, 15} is copied. {84, 16} ends exactly at the
    // last byte, and {100, 0} starts at the end, which is allowed for an empty slice.
    bool shared;
  } cases[] = {{0, 100, true}, {10, 16, true}, {84, 16, true}, {3, 15, false}, {99, 1, false}, {100, 0, false}};
  for (const Case& c : cases) {
    const ByteString slice = whole.Slice(c.offset, c.count);
    EXPECT_EQ(slice.View(), std::string_view(text).substr(c.offset, c.count)) << c.offset << "+" << c.count;
    EXPECT_EQ(Within(slice, whole) && c.count > 0, c.shared) << c.offset << "+" << c.count;
    // A slice of a slice counts from the slice's own start.
    if (c.count > 20) {
      EXPECT_EQ(slice.Slice(2, 18).View(), std::string_view(text).substr(c.offset + 2, 18));
    }
  }
  ByteString copy = whole.Slice(10, 50);
  ByteString moved = std::move(copy);
  EXPECT_EQ(moved.size(), 50u);
  // The slice began at offset 10, and that byte holds 10; moving keeps both the offset and the
  // length.
  EXPECT_EQ(moved[0], 10);
  const ByteString inlineWhole = ByteString::CopyFrom("0123456789");
  EXPECT_EQ(inlineWhole.Slice(2, 3).View(), "234");
}

TEST(EnvelopeJson, FieldsInNumberOrderWithBase64Data) {
  ExternalMessage request;
  request.SetCmdCode(1);
  request.SetCmdMerge(65538);
  request.SetData(IntValue(5).ToByteString());
  request.SetMsgId(1);
  // The payload bytes 08 0A in Base64 are "CAo=". Absent fields are left out.
  EXPECT_EQ(request.ToString(), "{ \"cmdCode\": 1, \"cmdMerge\": 65538, \"data\": \"CAo=\", \"msgId\": 1 }");
  ExternalMessage text;
  text.SetResponseStatus(-1);
  text.SetValidMsg("a\"b\\\n\x01");
  EXPECT_EQ(text.ToString(), "{ \"responseStatus\": -1, \"validMsg\": \"a\\\"b\\\\\\n\\u0001\" }");
  // With true, a field without presence is written at its default, but unset optional fields still
  // stay out.
  EXPECT_EQ(ExternalMessage().ToJson(true), "{ \"cmdCode\": 0 }");
}

TEST(EnvelopeSchema, DescriptorHasTheSchemaShape) {
  const auto* file = KorvelReflection::Descriptor();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name(), "proto/korvel.proto");
  EXPECT_EQ(file->package(), "korvel.Sdk");
  ASSERT_EQ(file->message_type_count(), 10);
  // The order matters: each type is looked up by its index in the file, as the checks on index 0
  // and 2 below show.
  const char* names[] = {"ExternalMessage", "IntValue",        "IntValueList", "LongValue",     "LongValueList",
                         "StringValue",     "StringValueList", "BoolValue",    "BoolValueList", "ByteValueList"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(file->message_type(i)->name(), names[i]);
  const auto* envelope = ExternalMessage::Descriptor();
  EXPECT_EQ(envelope, file->message_type(0));
  EXPECT_EQ(envelope->field_count(), 7);
  // Each proto3 optional field gets a synthetic oneof named after it. Six of the seven fields are
  // optional; cmd_code is the one without.
  EXPECT_EQ(envelope->oneof_decl_count(), 6);
  EXPECT_EQ(envelope->oneof_decl(0)->name(), "_protocol_switch");
  EXPECT_EQ(envelope->oneof_decl(5)->name(), "_msg_id");
  EXPECT_EQ(envelope->FindFieldByName("response_status")->type(), google::protobuf::FieldDescriptor::TYPE_SINT32);
  EXPECT_EQ(envelope->FindFieldByName("msg_id")->json_name(), "msgId");
  EXPECT_EQ(IntValueList::Descriptor(), file->message_type(2));
  EXPECT_EQ(ByteValueList::Descriptor()->field(0)->type(), google::protobuf::FieldDescriptor::TYPE_BYTES);
}

}  // namespace
}  // namespace Korvel::Sdk
