/*
 * Pins down the wire bytes, JSON text, merging and equality of the single-value and list messages.
 * Expected bytes are written as hex text: Decode turns such text into a message and HexOf turns a
 * message back, so most checks compare readable strings or decoded values. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Hex.h"
#include "korvel/sdk/ValueMessages.h"

namespace Korvel::Sdk {
namespace {

using Testing::Bytes;
using Testing::Hex;

// Merges into a default message, so the result holds only what the bytes set. A decoding error
// passes through and the half-filled message is lost.
template <class T>
T Decode(const std::string& hex) {
  T message;
  const auto bytes = Bytes(hex);
  message.MergeFrom(std::span<const std::uint8_t>(bytes));
  return message;
}

template <class T>
std::string HexOf(const T& message) {
  return Hex(message.ToByteArray());
}

TEST(ValueEncoding, WorkedEncodings) {
  // 08 is field 1 as a varint. Signed numbers are zigzag-coded: 5 becomes 10 (0A) and -1 becomes
  // 1.
  EXPECT_EQ(HexOf(IntValue(5)), "08 0A");
  EXPECT_EQ(HexOf(IntValue(-1)), "08 01");
  EXPECT_EQ(HexOf(IntValue(0)), "");
  // Zigzag turns the minimum into FFFFFFFF: four groups of seven bits, then the last four bits as
  // 0F.
  EXPECT_EQ(HexOf(IntValue(std::numeric_limits<std::int32_t>::min())), "08 FF FF FF FF 0F");
  // 300 becomes 600 = 4 * 128 + 88, so 88 with the continuation bit (D8), then 04.
  EXPECT_EQ(HexOf(LongValue(300)), "08 D8 04");
  EXPECT_EQ(HexOf(LongValue(std::int64_t{1} << 40)), "08 80 80 80 80 80 40");
  EXPECT_EQ(HexOf(LongValue(-1)), "08 01");
  EXPECT_EQ(HexOf(StringValue("a")), "0A 01 61");
  EXPECT_EQ(HexOf(BoolValue(true)), "08 01");
  EXPECT_EQ(HexOf(BoolValue(false)), "");

  IntValueList ints;
  ints.Values() = {1, -1, 300};
  // Numbers are packed: one tag 0A, the run's length of 4 bytes, then the elements without tags.
  EXPECT_EQ(HexOf(ints), "0A 04 02 01 D8 04");
  LongValueList longs;
  longs.Values() = {1, -2};
  EXPECT_EQ(HexOf(longs), "0A 02 02 03");
  BoolValueList bools;
  bools.Values() = {true, false, true};
  EXPECT_EQ(HexOf(bools), "0A 03 01 00 01");
  StringValueList strings;
  strings.Values() = {"a", "", "bc"};
  // Strings get a tag and length each, and an empty element is still written, as 0A 00, or the
  // list would shrink.
  EXPECT_EQ(HexOf(strings), "0A 01 61 0A 00 0A 02 62 63");
  ByteValueList messages;
  messages.Values() = {IntValue(5).ToByteString(), IntValue(0).ToByteString()};
  EXPECT_EQ(HexOf(messages), "0A 02 08 0A 0A 00");
  EXPECT_EQ(messages.CalculateSize(), 6);
}

TEST(ValueEncoding, DefaultsEncodeToNothing) {
  const IMessage* defaults[] = {new IntValue(),        new LongValue(),     new StringValue(),
                                new BoolValue(),       new IntValueList(),  new LongValueList(),
                                new StringValueList(), new BoolValueList(), new ByteValueList()};
  // The array owns the messages. EXPECT checks do not leave the loop, so each one reaches its
  // delete.
  for (const IMessage* message : defaults) {
    EXPECT_EQ(message->CalculateSize(), 0);
    EXPECT_TRUE(message->ToByteArray().empty());
    EXPECT_EQ(message->ToString(), "{ }");
    delete message;
  }
  // ToString leaves default fields out, while ToJson(true) writes them.
  EXPECT_EQ(IntValue().ToJson(true), "{ \"value\": 0 }");
  EXPECT_EQ(IntValueList().ToJson(true), "{ \"values\": [ ] }");
  EXPECT_EQ(StringValue().ToJson(true), "{ \"value\": \"\" }");
}

TEST(ValueDecoding, BoolReadsAnyNonZeroVarintAsTrue) {
  EXPECT_TRUE(Decode<BoolValue>("08 02").Value());
  // Only bit 63 is set in this ten-byte varint, so a reader that cut it to 32 bits would see
  // false.
  EXPECT_TRUE(Decode<BoolValue>("08 80 80 80 80 80 80 80 80 80 01").Value());
  const BoolValue no = Decode<BoolValue>("08 00");
  EXPECT_FALSE(no.Value());
  EXPECT_EQ(HexOf(no), "");
}

TEST(ValueDecoding, PackedAndUnpackedElementsAppendInOrder) {
  const IntValueList unpacked = Decode<IntValueList>("08 02 08 01");
  EXPECT_EQ(unpacked.Values(), (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(HexOf(unpacked), "0A 02 02 01");
  EXPECT_TRUE(Decode<IntValueList>("0A 00").Values().empty());
  // The packed run gives 1 and -1, then the single element 08 06 adds 3.
  EXPECT_EQ(Decode<IntValueList>("0A 02 02 01 08 06").Values(), (std::vector<std::int32_t>{1, -1, 3}));
  EXPECT_EQ(Decode<BoolValueList>("0A 02 01 05 08 00").Values(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Decode<LongValueList>("0A 01 03 08 04").Values(), (std::vector<std::int64_t>{-2, 2}));
}

TEST(ValueDecoding, UnpackedListsKeepVarintsAsUnknown) {
  // Field 1 arrives as a varint where a string needs a length, so it is kept as an unknown field
  // and written back unchanged.
  const StringValueList list = Decode<StringValueList>("08 01");
  EXPECT_TRUE(list.Values().empty());
  ASSERT_NE(list.GetUnknownFields(), nullptr);
  EXPECT_EQ(HexOf(list), "08 01");
  const StringValueList empty = StringValueList::Parser().ParseFrom(Bytes("0A 00"));
  EXPECT_EQ(empty.Values(), (std::vector<std::string>{""}));
  // FF is not valid UTF-8 and is read as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(Decode<StringValueList>("0A 01 FF").Values(), (std::vector<std::string>{"\xEF\xBF\xBD"}));
  EXPECT_EQ(Decode<StringValue>("0A 02 C3 A9").Value(), "\xC3\xA9");
}

TEST(ValueDecoding, PayloadsCarryNoTypeMark) {
  // The bytes 08 0A read as the long 5 and as true, but a string takes them for an unknown field.
  const auto five = IntValue(5).ToByteArray();
  LongValue asLong;
  asLong.MergeFrom(std::span<const std::uint8_t>(five));
  EXPECT_EQ(asLong.Value(), 5);
  BoolValue asBool;
  asBool.MergeFrom(std::span<const std::uint8_t>(five));
  EXPECT_TRUE(asBool.Value());
  StringValue asString;
  asString.MergeFrom(std::span<const std::uint8_t>(five));
  EXPECT_EQ(asString.Value(), "");
  EXPECT_NE(asString.GetUnknownFields(), nullptr);
}

TEST(ValueDecoding, FailuresKeepWhatCameBefore) {
  IntValueList list;
  // 08 02 gives 1, then a run of three bytes gives 1 and 2 before 80 asks for a byte beyond the
  // run. Decode would lose this partial list, so the merge is called directly.
  const auto bytes = Bytes("08 02 0A 03 02 04 80");
  EXPECT_THROW(list.MergeFrom(std::span<const std::uint8_t>(bytes)), InvalidProtocolBufferError);
  EXPECT_EQ(list.Values(), (std::vector<std::int32_t>{1, 1, 2})) << "the run's last element runs past the run";
  // In order: a tag without its value, a length past the end, tag zero, a group never closed, and
  // wire type 6, which does not exist.
  for (const char* bad : {"08", "0A 05 01", "00", "0B", "0E 01"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)Decode<IntValueList>(bad), InvalidProtocolBufferError);
    EXPECT_THROW((void)Decode<StringValue>(bad), InvalidProtocolBufferError);
  }
}

TEST(ValueMerge, DefaultsNeverOverwriteAndListsAppend) {
  IntValue seven(7);
  // A zero is not distinguished from an unset field, so merging it leaves 7 in place.
  seven.MergeFrom(IntValue(0));
  EXPECT_EQ(seven.Value(), 7);
  BoolValue yes(true);
  yes.MergeFrom(BoolValue(false));
  EXPECT_TRUE(yes.Value());
  StringValue text("keep");
  text.MergeFrom(StringValue(""));
  EXPECT_EQ(text.Value(), "keep");
  IntValueList a;
  a.Values() = {1, 2};
  IntValueList b;
  b.Values() = {3, 4};
  a.MergeFrom(b);
  EXPECT_EQ(a.Values(), (std::vector<std::int32_t>{1, 2, 3, 4}));
  a.MergeFrom(nullptr);
  EXPECT_EQ(a.Values().size(), 4u);
}

TEST(ValueEquality, OrderMattersAndOtherClassesDiffer) {
  IntValueList a;
  a.Values() = {1, 2};
  IntValueList b;
  b.Values() = {2, 1};
  EXPECT_NE(a, b);
  IntValueList c = a.Clone();
  EXPECT_EQ(a, c);
  EXPECT_EQ(a.GetHashCode(), c.GetHashCode());
  c.Values().push_back(3);
  EXPECT_EQ(a.Values().size(), 2u) << "a clone has its own list";
  EXPECT_FALSE(IntValue(5).Equals(static_cast<const IMessage*>(nullptr)));
  LongValue five(5);
  // Both would encode to 08 0A, so it is the class that makes them differ.
  EXPECT_FALSE(IntValue(5).Equals(&five));
  // 10 01 is field 2, unknown to IntValue, yet it counts in the comparison.
  EXPECT_NE(Decode<IntValue>("08 02 10 01"), Decode<IntValue>("08 02"));
}

TEST(ValueJson, TextForms) {
  const LongValue big(std::int64_t{1} << 40);
  // 64-bit numbers are quoted, as JSON readers that use doubles lose precision above 2^53. 32-bit
  // ones stay bare.
  EXPECT_EQ(big.ToString(), "{ \"value\": \"1099511627776\" }");
  EXPECT_EQ(LongValue::Parser().ParseFrom(big.ToByteArray()).Value(), std::int64_t{1} << 40);
  EXPECT_EQ(IntValue(-3).ToString(), "{ \"value\": -3 }");
  EXPECT_EQ(BoolValue(true).ToString(), "{ \"value\": true }");
  StringValueList strings;
  strings.Values() = {"a", "b\"c"};
  EXPECT_EQ(strings.ToString(), "{ \"values\": [ \"a\", \"b\\\"c\" ] }");
  ByteValueList bytes;
  bytes.Values() = {ByteString::CopyFrom({0x08, 0x0A}), ByteString()};
  // Bytes are written as base64: 08 0A gives "CAo=".
  EXPECT_EQ(bytes.ToString(), "{ \"values\": [ \"CAo=\", \"\" ] }");
  LongValueList longs;
  longs.Values() = {1, -2};
  EXPECT_EQ(longs.ToString(), "{ \"values\": [ \"1\", \"-2\" ] }");
}

}  // namespace
}  // namespace Korvel::Sdk
