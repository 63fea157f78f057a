// The SDK's own message classes against protoc-generated classes of the same schema: the same
// bytes for the same message, and each side parses the other's bytes back to an equal message.

#include <gtest/gtest.h>

#include <random>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/wire_format.h>

#include "Hex.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/KorvelReflection.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ValueMessages.h"
#include "proto/korvel.pb.h"

namespace Korvel::Sdk {
namespace {

namespace gen = ::korvel::Sdk;
using google::protobuf::util::MessageDifferencer;

// The span only borrows the characters, so the string must outlive it; a temporary is good only
// until the end of the full expression.
std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string AsString(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Source of test values whose seed is fixed by each caller, so a failing round comes back on the
// next run. The helpers lean towards edge cases such as zero, empty and long values, which even
// draws would seldom hit.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  bool Coin() { return Below(2) == 0; }
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap for 0 and open the full
  // 32-bit range.
  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_); }
  // A quarter of the draws are 0, a quarter lie in -150 to 149, and the rest take all 32 bits.
  // Zero matters because a field set to its default must be told from an unset one.
  std::int32_t Int32() {
    switch (Below(4)) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::int32_t>(Below(300)) - 150;
      default:
        return static_cast<std::int32_t>(engine_());
    }
  }
  std::int64_t Int64() {
    // Half the values come from Int32, so small and negative numbers turn up here too.
    if (Coin()) return Int32();
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(engine_()) << 32) | engine_());
  }
  std::string Text() {
    // The pieces cover UTF-8 sequences of one to four bytes and characters that need escaping in
    // printed text. Whole pieces are joined, so the result is well-formed. The array size must
    // match the Below(10) in the loop.
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                   "0"};
    std::string out;
    // One text in six has 40 pieces, the others 0 to 5.
    const std::uint32_t n = Below(6) == 0 ? 40 : Below(6);
    for (std::uint32_t i = 0; i < n; ++i) out += pieces[Below(10)];
    return out;
  }
  std::string Bytes() {
    // One in five has 300 bytes, which is over 127 and so needs a two-byte length prefix.
    std::string out(Below(5) == 0 ? 300 : Below(8), '\0');
    for (char& c : out) c = static_cast<char>(engine_());
    return out;
  }
  // Unknown fields, at most one per number and numbers rising, so that every ordering rule
  // gives the same bytes.
  void AddUnknown(google::protobuf::UnknownFieldSet& set, int firstNumber, int depth = 0) {
    // The first number falls in firstNumber to firstNumber + 2, and each later one is 1 to 40
    // higher. Starting from 8, three fields could be 10, 50 and 90, so tags of one and of two
    // bytes both occur.
    int number = firstNumber + static_cast<int>(Below(3));
    const std::uint32_t count = Below(4);
    for (std::uint32_t i = 0; i < count; ++i, number += 1 + static_cast<int>(Below(40))) {
      // The group case drops out at depth 2, which bounds the recursion.
      switch (Below(depth < 2 ? 5 : 4)) {
        case 0:
          set.AddVarint(number, static_cast<std::uint64_t>(Int64()));
          break;
        case 1:
          set.AddFixed32(number, engine_());
          break;
        case 2:
          set.AddFixed64(number, (static_cast<std::uint64_t>(engine_()) << 32) | engine_());
          break;
        case 3:
          *set.AddLengthDelimited(number) = Bytes();
          break;
        case 4:
          // A group has field numbers of its own, so they start again at 1.
          AddUnknown(*set.AddGroup(number), 1, depth + 1);
          break;
      }
    }
  }

 private:
  std::mt19937 engine_;
};

// Encodes just the unknown fields, in the form the SDK's MergeFrom can read, so that both sides
// end up with the same ones.
std::string UnknownBytes(const google::protobuf::UnknownFieldSet& set) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  google::protobuf::internal::WireFormat::SerializeUnknownFields(set, &coded);
  coded.Trim();
  // The string stream may enlarge its string ahead of the writing, and the coded stream is still
  // alive here, so ByteCount decides how much of it is real output.
  return std::string(out.data(), static_cast<std::size_t>(coded.ByteCount()));
}

// Each field is set or left out by its own coin toss, so the envelopes differ in which fields are
// present as well as in their values.
gen::ExternalMessage RandomGenerated(Random& random) {
  gen::ExternalMessage message;
  if (random.Coin()) message.set_cmd_code(random.Int32());
  if (random.Coin()) message.set_protocol_switch(random.Int32());
  if (random.Coin()) message.set_cmd_merge(random.Int32());
  if (random.Coin()) message.set_response_status(random.Int32());
  if (random.Coin()) message.set_valid_msg(random.Text());
  if (random.Coin()) message.set_data(random.Bytes());
  if (random.Coin()) message.set_msg_id(random.Int32());
  // The envelope's own fields end at 7, so numbers from 8 up cannot be taken for one of them.
  if (random.Below(3) == 0) random.AddUnknown(*message.GetReflection()->MutableUnknownFields(&message), 8);
  return message;
}

// The same envelope built through the SDK's setters (unknown fields merged in from their bytes).
ExternalMessage Mirror(const gen::ExternalMessage& source) {
  ExternalMessage message;
  // cmd_code is copied without a has_ check, as it does not track presence. The other fields do,
  // and an unguarded copy would turn an unset msg_id into one set to 0, which adds bytes.
  message.SetCmdCode(source.cmd_code());
  if (source.has_protocol_switch()) message.SetProtocolSwitch(source.protocol_switch());
  if (source.has_cmd_merge()) message.SetCmdMerge(source.cmd_merge());
  if (source.has_response_status()) message.SetResponseStatus(source.response_status());
  if (source.has_valid_msg()) message.SetValidMsg(source.valid_msg());
  if (source.has_data()) message.SetData(ByteString::CopyFrom(source.data()));
  if (source.has_msg_id()) message.SetMsgId(source.msg_id());
  const std::string unknown = UnknownBytes(source.GetReflection()->GetUnknownFields(source));
  if (!unknown.empty()) message.MergeFrom(AsBytes(unknown));
  return message;
}

TEST(CrossCheck, DescriptorMatchesTheGeneratedSchema) {
  google::protobuf::FileDescriptorProto generated;
  gen::ExternalMessage::descriptor()->file()->CopyTo(&generated);
  google::protobuf::FileDescriptorProto ours;
  // The SDK's descriptor must first parse as a standard FileDescriptorProto before its fields can
  // be compared.
  ASSERT_TRUE(ours.ParseFromString(KorvelReflection::SerializedDescriptor()));
  std::string difference;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(generated, ours)) << difference;
  EXPECT_EQ(KorvelReflection::Descriptor()->DebugString(), gen::ExternalMessage::descriptor()->file()->DebugString());
  // Stricter than the field comparison above, since equal descriptors could still be encoded
  // differently.
  EXPECT_EQ(KorvelReflection::SerializedDescriptor(), generated.SerializeAsString());
  EXPECT_EQ(KorvelReflection::SerializedDescriptor().size(), 593u) << "the standard serialized file descriptor";
}

TEST(CrossCheck, WorkedEnvelopeMatchesGeneratedBytes) {
  gen::IntValue five;
  // The payload value 5 is zigzag encoded as 10, which gives 08 0A.
  five.set_value(5);
  gen::ExternalMessage generated;
  generated.set_cmd_code(1);
  generated.set_cmd_merge(65538);
  generated.set_data(five.SerializeAsString());
  generated.set_msg_id(1);
  const ExternalMessage ours = Mirror(generated);
  EXPECT_EQ(AsString(ours.ToByteArray()), generated.SerializeAsString());
  // 65538 goes out in groups of seven bits, lowest first: 2, 0 and 4, with the top bit set on all
  // but the last, hence 82 80 04. After it, 32 02 announces the two payload bytes and 38 01 is the
  // message id.
  EXPECT_EQ(Testing::Hex(ours.ToByteArray()), "08 01 18 82 80 04 32 02 08 0A 38 01");
}

TEST(CrossCheck, RandomEnvelopesAgreeBothWays) {
  Random random(20261227);
  for (int i = 0; i < 4000; ++i) {
    const gen::ExternalMessage generated = RandomGenerated(random);
    const std::string generatedBytes = generated.SerializeAsString();
    const ExternalMessage ours = Mirror(generated);
    const std::vector<std::uint8_t> ourBytes = ours.ToByteArray();
    // Comparing hex text makes a mismatch readable, and the generated message printed beside it
    // shows which field is off.
    ASSERT_EQ(Testing::Hex(ourBytes), Testing::Hex(AsBytes(generatedBytes))) << generated.DebugString();
    ASSERT_EQ(static_cast<std::size_t>(ours.CalculateSize()), generated.ByteSizeLong());

    const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(AsBytes(generatedBytes));
    ASSERT_EQ(parsed, ours);
    // One envelope came from the parser and the other from setters, so the hash must not depend on
    // how a message was built.
    ASSERT_EQ(parsed.GetHashCode(), ours.GetHashCode());
    // Data that is set but empty must stay apart from data that is absent.
    ASSERT_EQ(parsed.HasData(), generated.has_data());

    gen::ExternalMessage back;
    ASSERT_TRUE(back.ParseFromString(AsString(ourBytes)));
    ASSERT_TRUE(MessageDifferencer::Equals(back, generated)) << generated.DebugString();
  }
}

template <class Ours, class Generated, class Fill>
void CheckValueMessages(std::uint32_t seed, Fill fill) {
  // The checks run in a helper, so a failed ASSERT ends the rounds for this message type only, and
  // the calling test goes on with the next type.
  Random random(seed);
  for (int i = 0; i < 1500; ++i) {
    Generated generated;
    Ours ours;
    // fill must put the same value into both messages, or the byte comparison has no meaning.
    fill(random, generated, ours);
    std::string unknown;
    if (random.Below(4) == 0) {
      // The value messages use field 1 alone, so unknown numbers can start at 2.
      random.AddUnknown(*generated.GetReflection()->MutableUnknownFields(&generated), 2);
      unknown = UnknownBytes(generated.GetReflection()->GetUnknownFields(generated));
      ours.MergeFrom(AsBytes(unknown));
    }
    const std::string generatedBytes = generated.SerializeAsString();
    const std::vector<std::uint8_t> ourBytes = ours.ToByteArray();
    ASSERT_EQ(Testing::Hex(ourBytes), Testing::Hex(AsBytes(generatedBytes))) << generated.DebugString();
    ASSERT_EQ(Ours::Parser().ParseFrom(AsBytes(generatedBytes)), ours);
    Generated back;
    ASSERT_TRUE(back.ParseFromString(AsString(ourBytes)));
    ASSERT_TRUE(MessageDifferencer::Equals(back, generated));
  }
}

TEST(CrossCheck, RandomValueMessagesAgreeBothWays) {
  CheckValueMessages<IntValue, gen::IntValue>(1, [](Random& r, gen::IntValue& g, IntValue& o) {
    const auto v = r.Int32();
    g.set_value(v);
    o.SetValue(v);
  });
  CheckValueMessages<LongValue, gen::LongValue>(2, [](Random& r, gen::LongValue& g, LongValue& o) {
    const auto v = r.Int64();
    g.set_value(v);
    o.SetValue(v);
  });
  CheckValueMessages<StringValue, gen::StringValue>(3, [](Random& r, gen::StringValue& g, StringValue& o) {
    // Half the strings are empty, so the case where a default value is left out of the bytes comes
    // up often.
    const auto v = r.Coin() ? std::string() : r.Text();
    g.set_value(v);
    o.SetValue(v);
  });
  CheckValueMessages<BoolValue, gen::BoolValue>(4, [](Random& r, gen::BoolValue& g, BoolValue& o) {
    const bool v = r.Coin();
    g.set_value(v);
    o.SetValue(v);
  });
  CheckValueMessages<IntValueList, gen::IntValueList>(5, [](Random& r, gen::IntValueList& g, IntValueList& o) {
    // The length is drawn once, before the elements, and ranges from 0 to 29, so empty lists are
    // covered.
    for (std::uint32_t n = r.Below(30); n > 0; --n) {
      const auto v = r.Int32();
      g.add_values(v);
      o.Values().push_back(v);
    }
  });
  CheckValueMessages<LongValueList, gen::LongValueList>(6, [](Random& r, gen::LongValueList& g, LongValueList& o) {
    for (std::uint32_t n = r.Below(30); n > 0; --n) {
      const auto v = r.Int64();
      g.add_values(v);
      o.Values().push_back(v);
    }
  });
  CheckValueMessages<BoolValueList, gen::BoolValueList>(7, [](Random& r, gen::BoolValueList& g, BoolValueList& o) {
    for (std::uint32_t n = r.Below(30); n > 0; --n) {
      const bool v = r.Coin();
      g.add_values(v);
      o.Values().push_back(v);
    }
  });
  CheckValueMessages<StringValueList, gen::StringValueList>(8,
                                                            [](Random& r, gen::StringValueList& g, StringValueList& o) {
                                                              for (std::uint32_t n = r.Below(8); n > 0; --n) {
                                                                // An empty element still counts: unlike an empty
                                                                // single value, it is written with a length of 0.
                                                                const auto v = r.Coin() ? std::string() : r.Text();
                                                                g.add_values(v);
                                                                o.Values().push_back(v);
                                                              }
                                                            });
  CheckValueMessages<ByteValueList, gen::ByteValueList>(9, [](Random& r, gen::ByteValueList& g, ByteValueList& o) {
    for (std::uint32_t n = r.Below(8); n > 0; --n) {
      // Random bytes are fine here because byte elements need not be UTF-8.
      const auto v = r.Bytes();
      g.add_values(v);
      o.Values().push_back(ByteString::CopyFrom(v));
    }
  });
}

TEST(CrossCheck, GeneratedParserAcceptsUnpackedListsLikeOurs) {
  // Each element carries its own tag 08, rather than all of them sharing one length-prefixed
  // block. Both parsers must accept this form and write the same bytes afterwards.
  const std::string unpacked("\x08\x02\x08\x01", 4);
  gen::IntValueList generated;
  ASSERT_TRUE(generated.ParseFromString(unpacked));
  const IntValueList ours = IntValueList::Parser().ParseFrom(AsBytes(unpacked));
  EXPECT_EQ(AsString(ours.ToByteArray()), generated.SerializeAsString());
}

// Texts that are not well-formed UTF-8 go out as the text they read back as: each ill-formed
// part becomes U+FFFD, by the rule the decoder uses. A standard peer accepts the bytes, and what
// it reads is what the SDK reads back.
struct IllFormedText {
  // What the caller hands in.
  std::string text;
  // What a peer must read, and what the SDK's own getter must return.
  std::string sent;
};

// Bytes that form a valid start of a character are replaced together, so E2 82 before 41 gives one
// U+FFFD. In ED A0 80 the A0 may not follow ED, so no byte joins another and three result. In C3
// 28 only C3 is replaced and the "(" survives. The last row needs its explicit length of 7, as a
// plain literal would end at the zero byte.
const IllFormedText kIllFormed[] = {
    {"caf\xE9", "caf\xEF\xBF\xBD"},
    {"\xFF", "\xEF\xBF\xBD"},
    {"a\xC3\x28", "a\xEF\xBF\xBD("},
    {"\xE2\x82\x41",
     "\xEF\xBF\xBD"
     "A"},
    {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form
    {"ok \xF0\x9F\x98", "ok \xEF\xBF\xBD"},                    // cut short at the end
    {std::string(40, 'x') + "\x80" + std::string(40, 'y'),
     std::string(40, 'x') + "\xEF\xBF\xBD" + std::string(40, 'y')},
    {std::string("nul\0\xE2\x82\xAC", 7), std::string("nul\0\xE2\x82\xAC", 7)},  // well-formed stays as it is
};

TEST(CrossCheck, IllFormedTextsGoOutAsTheyReadBack) {
  for (const IllFormedText& c : kIllFormed) {
    SCOPED_TRACE(Testing::Hex(AsBytes(c.text)));
    const StringValue value(c.text);
    gen::StringValue peerValue;
    ASSERT_TRUE(peerValue.ParseFromString(AsString(value.ToByteArray())));
    EXPECT_EQ(peerValue.value(), c.sent);
    EXPECT_EQ(value.Value(), c.sent);
    EXPECT_EQ(StringValue::Parser().ParseFrom(value.ToByteArray()), value) << "reads back equal";
    // The size has to count the replaced text: FF is one byte, but goes out as three, so with tag
    // and length the message takes 5 bytes.
    EXPECT_EQ(value.CalculateSize(), static_cast<int>(value.ToByteArray().size()));

    StringValueList list;
    // The texts are put straight into the vector, without a setter that could repair them, so the
    // encoding and the size must take care of it.
    list.Values() = {c.text, "", c.text};
    gen::StringValueList peerList;
    ASSERT_TRUE(peerList.ParseFromString(AsString(list.ToByteArray())));
    ASSERT_EQ(peerList.values_size(), 3);
    EXPECT_EQ(peerList.values(0), c.sent);
    EXPECT_EQ(peerList.values(2), c.sent);
    EXPECT_EQ(list.CalculateSize(), static_cast<int>(list.ToByteArray().size()));
    // The parsed list is compared with the expected texts, not with list, which was filled with
    // the raw ones.
    EXPECT_EQ(StringValueList::Parser().ParseFrom(list.ToByteArray()).Values(),
              (std::vector<std::string>{c.sent, "", c.sent}));

    // SetValidMsg takes a string or a ByteString, and both routes must give the same text.
    for (const bool shared : {false, true}) {
      ExternalMessage envelope;
      if (shared) {
        envelope.SetValidMsg(ByteString::CopyFrom(c.text));
      } else {
        envelope.SetValidMsg(c.text);
      }
      gen::ExternalMessage peerEnvelope;
      ASSERT_TRUE(peerEnvelope.ParseFromString(AsString(envelope.ToByteArray())));
      EXPECT_EQ(peerEnvelope.valid_msg(), c.sent);
      EXPECT_EQ(envelope.ValidMsg(), c.sent);
      EXPECT_EQ(ExternalMessage::Parser().ParseFrom(envelope.ToByteArray()), envelope);
    }

    const auto request = RequestCommand::OfString(65538, c.text);
    // The request builders encode on their own path, so their payload is checked too. Parsing
    // clears peerValue first, so nothing from above remains in it.
    ASSERT_TRUE(peerValue.ParseFromString(request->Data()->ToStdString()));
    EXPECT_EQ(peerValue.value(), c.sent);
    const auto requests = RequestCommand::OfStringList(65538, {c.text});
    ASSERT_TRUE(peerList.ParseFromString(requests->Data()->ToStdString()));
    EXPECT_EQ(peerList.values(0), c.sent);
  }
}

TEST(CrossCheck, WellFormedTextsAreTakenWithoutACopy) {
  // The text is long enough to live on the heap, where a move hands over the buffer. A short
  // string may sit inside the object itself, and its address would then change even without a
  // needless copy.
  std::string text(100, 'a');
  text += "\xE4\xB8\xAD";
  // Taken after the append, which may move the buffer.
  const char* const bytes = text.data();
  StringValue value;
  value.SetValue(std::move(text));
  EXPECT_EQ(value.Value().data(), bytes);
  const ByteString shared = ByteString::CopyFrom(std::string(100, 'b'));
  ExternalMessage envelope;
  envelope.SetValidMsg(shared);
  // The envelope must read from the very buffer that shared holds.
  EXPECT_EQ(envelope.ValidMsg().data(), reinterpret_cast<const char*>(shared.data()));
}

}  // namespace
}  // namespace Korvel::Sdk
