// Fields a message's schema does not define: what they cost while kept, and that they are written
// back, compared and hashed as a plain reference built on the protobuf runtime's unknown-field
// set does it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>

#include "Hex.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/ResponseResult.h"
#include "korvel/sdk/ValueMessages.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVEL_SANITIZED 1
#endif
#endif

namespace Korvel::Sdk {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using Testing::Hex;

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- memory -------------------------------------------------------------------------------------

// The mapped size of this process, from /proc/self/status.
std::size_t MappedBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Runs `body` in a child process whose address space may grow by `headroom` bytes at most; the
// child's exit status: 0 when the body ran through, 2 when it ran out of memory, 3 for another
// error. A child that runs for more than a minute is ended by its alarm.
int ExitStatusWithin(std::size_t headroom, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    const rlim_t limit = MappedBytes() + headroom;
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(4);
    try {
      body();
    } catch (const std::bad_alloc&) {
      _exit(2);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr std::size_t kFrameBytes = std::size_t{16} << 20;
constexpr std::size_t kHeadroom = std::size_t{64} << 20;

// `head`, then `pattern` `count` times, then `tail`.
ByteString Repeated(const std::string& head, const std::string& pattern, std::size_t count,
                    const std::string& tail = "") {
  return ByteString::Build(head.size() + count * pattern.size() + tail.size(), [&](std::uint8_t* target) {
    target = std::copy(head.begin(), head.end(), target);
    for (std::size_t i = 0; i < count; ++i) target = std::copy(pattern.begin(), pattern.end(), target);
    std::copy(tail.begin(), tail.end(), target);
  });
}

std::string HexBytes(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = Testing::Bytes(hex);
  return {bytes.begin(), bytes.end()};
}

std::string VarintBytes(std::uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  out += static_cast<char>(value);
  return out;
}

struct FloodCase {
  const char* name;
  const char* pattern;    // repeated to fill the frame
  const char* tail = "";  // after it
};

// Empty length-delimited and varint fields of one number; of eight numbers in turn (written back
// number by number); each after a known field; in a longer form than the shortest (written back
// shorter).
const FloodCase kFloods[] = {
    {"empty length-delimited fields", "42 00"},
    {"zero varints", "40 00"},
    {"eight numbers in turn", "42 00 4A 00 52 00 5A 00 62 00 6A 00 72 00 7A 00"},
    {"after a known field each", "42 00 08 01"},
    {"tags in a longer form", "C2 00 00"},
};

// Fields that share the frame up to its last few bytes, from where the set needs bytes of its own.
const FloodCase kFloodsWithATail[] = {
    {"a longer form at the end", "42 00", "C2 00 00"},
    {"a known field, then one more unknown at the end", "42 00", "08 01 42 00"},
};

TEST(UnknownFieldMemory, AFloodedEnvelopeStaysInProportionToItsBytes) {
#ifdef KORVEL_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any bound";
#else
  std::vector<FloodCase> floods(std::begin(kFloods), std::end(kFloods));
  floods.insert(floods.end(), std::begin(kFloodsWithATail), std::end(kFloodsWithATail));
  for (const FloodCase& flood : floods) {
    SCOPED_TRACE(flood.name);
    const int status = ExitStatusWithin(kHeadroom, [&] {
      std::shared_ptr<ExternalMessage> kept;
      std::size_t frameSize;
      {
        const std::string pattern = HexBytes(flood.pattern);
        const std::string tail = HexBytes(flood.tail);
        const ByteString frame = Repeated("", pattern, (kFrameBytes - tail.size()) / pattern.size(), tail);
        frameSize = frame.size();
        kept = ExternalMessage::Parser().ParseShared(frame);  // as the net channel parses a frame
      }
      if (kept->GetUnknownFields() == nullptr) throw std::logic_error("unknown fields dropped");
      const auto size = static_cast<std::size_t>(kept->CalculateSize());
      if (size > frameSize) throw std::logic_error("kept more than arrived");
      if (kept->ToByteArray().size() != size) throw std::logic_error("size and encoding differ");
      if (kept->Clone() != *kept) throw std::logic_error("a copy differs");
    });
    EXPECT_EQ(status, 0) << "2: out of memory within " << (kHeadroom >> 20) << " MiB";
  }
#endif
}

TEST(UnknownFieldMemory, AFloodedPayloadThatTheGameReadsStaysInProportionToItsBytes) {
#ifdef KORVEL_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any bound";
#else
  // A reply whose data is 8 Mi empty fields that none of the value messages defines.
  const std::function<void(ResponseResult&)> readers[] = {
      [](ResponseResult& r) { (void)r.GetInt(); },
      [](ResponseResult& r) { (void)r.ListLong(); },
      [](ResponseResult& r) { (void)r.GetString(); },
      [](ResponseResult& r) { (void)r.ListValue<IntValue>(); },
  };
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    SCOPED_TRACE(i);
    const int status = ExitStatusWithin(kHeadroom, [&] {
      ExternalMessagePtr reply;
      {
        constexpr std::size_t kFields = (kFrameBytes - 16) / 2;
        std::string head = HexBytes("08 01 38 01 32");
        head += VarintBytes(2 * kFields);
        const ByteString frame = Repeated(head, HexBytes("12 00"), kFields);
        reply = ExternalMessage::Parser().ParseShared(frame);
      }
      const auto result = ResponseResult::Of(reply, nullptr);
      readers[i](*result);
    });
    EXPECT_EQ(status, 0) << "2: out of memory within " << (kHeadroom >> 20) << " MiB";
  }
#endif
}

TEST(UnknownFieldMemory, GroupsNestedOutOfOrderAreWrittenAndComparedInProportionToTheirBytes) {
#ifdef KORVEL_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any bound";
#else
  // 90 groups in one another, each holding 4096 zero varints of numbers in descending order:
  // about 1.4 MB that every level puts back in order when the envelope is written or compared.
  constexpr int kLevels = 90;
  constexpr std::uint32_t kNumbers = 4096;
  std::string level;
  for (std::uint32_t number = 16 + kNumbers; number-- > 16;) level += VarintBytes(number << 3) + '\0';
  std::string text;
  for (int i = 0; i < kLevels; ++i) text += '\x43' + level;  // field 8, start of group
  for (int i = 0; i < kLevels; ++i) text += '\x44';          // its end
  const ByteString frame = ByteString::CopyFrom(text);
  const int status = ExitStatusWithin(std::size_t{16} << 20, [&] {
    const auto parsed = ExternalMessage::Parser().ParseShared(frame);
    if (parsed->ToByteArray().size() != frame.size()) throw std::logic_error("written back otherwise");
    const ExternalMessage copy = parsed->Clone();
    if (copy != *parsed || copy.GetHashCode() != parsed->GetHashCode()) throw std::logic_error("a copy differs");
  });
  EXPECT_EQ(status, 0) << "2: out of memory within 16 MiB";
#endif
}

TEST(UnknownFieldMemory, FieldsOfAFrameInTheirShortestFormShareItsBytes) {
  for (const FloodCase& flood : kFloods) {
    SCOPED_TRACE(flood.name);
    std::string pattern = HexBytes(flood.pattern);
    std::string text;
    for (int i = 0; i < 64; ++i) text += pattern;
    const ByteString frame = ByteString::CopyFrom(text);
    const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(frame);
    const UnknownFields* unknown = parsed.GetUnknownFields();
    ASSERT_NE(unknown, nullptr);
    const std::span<const std::uint8_t> kept = unknown->Bytes();
    const bool inFrame = kept.data() >= frame.data() && kept.data() + kept.size() <= frame.data() + frame.size();
    const bool contiguous = pattern.substr(0, 1) != "\xC2" && pattern.find('\x08') == std::string::npos;
    EXPECT_EQ(inFrame, contiguous);
    EXPECT_EQ(unknown->OwnedCapacity() == 0, contiguous);
    EXPECT_LE(unknown->OwnedCapacity(), 2 * frame.size());
  }
}

// ---- the reference: protobuf's unknown-field set and the ordering rule, written plainly -----------

int KindRank(UnknownField::Type type) {
  switch (type) {
    case UnknownField::TYPE_VARINT:
      return 0;
    case UnknownField::TYPE_FIXED32:
      return 1;
    case UnknownField::TYPE_FIXED64:
      return 2;
    case UnknownField::TYPE_LENGTH_DELIMITED:
      return 3;
    case UnknownField::TYPE_GROUP:
      return 4;
  }
  return 5;
}

void WriteReference(const UnknownFieldSet& set, google::protobuf::io::CodedOutputStream& out);

void WriteField(const UnknownField& field, google::protobuf::io::CodedOutputStream& out) {
  const auto number = static_cast<std::uint32_t>(field.number());
  switch (field.type()) {
    case UnknownField::TYPE_VARINT:
      out.WriteTag(number << 3);
      out.WriteVarint64(field.varint());
      break;
    case UnknownField::TYPE_FIXED32:
      out.WriteTag(number << 3 | 5);
      out.WriteLittleEndian32(field.fixed32());
      break;
    case UnknownField::TYPE_FIXED64:
      out.WriteTag(number << 3 | 1);
      out.WriteLittleEndian64(field.fixed64());
      break;
    case UnknownField::TYPE_LENGTH_DELIMITED:
      out.WriteTag(number << 3 | 2);
      out.WriteVarint32(static_cast<std::uint32_t>(field.length_delimited().size()));
      out.WriteString(field.length_delimited());
      break;
    case UnknownField::TYPE_GROUP:
      out.WriteTag(number << 3 | 3);
      WriteReference(field.group(), out);
      out.WriteTag(number << 3 | 4);
      break;
  }
}

// Numbers in the order first met; under one number, kind by kind, each in arrival order.
void WriteReference(const UnknownFieldSet& set, google::protobuf::io::CodedOutputStream& out) {
  std::vector<int> numbers;
  std::map<int, std::vector<int>> fieldsOf;
  for (int i = 0; i < set.field_count(); ++i) {
    std::vector<int>& fields = fieldsOf[set.field(i).number()];
    if (fields.empty()) numbers.push_back(set.field(i).number());
    fields.push_back(i);
  }
  for (const int number : numbers) {
    for (int kind = 0; kind < 5; ++kind) {
      for (const int i : fieldsOf[number]) {
        if (KindRank(set.field(i).type()) == kind) WriteField(set.field(i), out);
      }
    }
  }
}

std::string ReferenceEncoding(const std::string& unknownBytes) {
  UnknownFieldSet set;
  EXPECT_TRUE(set.ParseFromArray(unknownBytes.data(), static_cast<int>(unknownBytes.size())));
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    WriteReference(set, coded);
  }
  return out;
}

// ---- random fields --------------------------------------------------------------------------------

class RandomFields {
 public:
  explicit RandomFields(std::uint32_t seed) : engine_(seed) {}

  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_); }

  // A varint in its shortest form, or padded with redundant bytes, or (for a ten-byte value)
  // with bits in its last byte that the decoder drops.
  void Varint(std::string& out, std::uint64_t value, bool mayPad = true) {
    std::uint8_t bytes[10];
    int count = 0;
    do {
      bytes[count++] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
      value >>= 7;
    } while (value != 0);
    bytes[count - 1] &= 0x7F;
    const std::uint32_t form = mayPad ? Below(6) : 0;
    if (form == 1 && count < 10) {
      const int pad = 1 + static_cast<int>(Below(static_cast<std::uint32_t>(10 - count)));
      bytes[count - 1] |= 0x80;
      for (int i = 0; i < pad - 1; ++i) bytes[count++] = 0x80;
      bytes[count++] = 0x00;
    } else if (form == 2 && count == 10) {
      bytes[9] |= static_cast<std::uint8_t>(2 << Below(6));
    }
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  }

  std::uint64_t Value() {
    switch (Below(4)) {
      case 0:
        return 0;
      case 1:
        return Below(300);
      case 2:
        return ~std::uint64_t{0} - Below(5);
      default:
        return (std::uint64_t{engine_()} << 32) | engine_();
    }
  }

  // One field that no schema here defines, at `depth` inside groups.
  void Unknown(std::string& out, std::uint32_t number, int depth) {
    std::uint32_t kind = Below(depth < 3 ? 5 : 4);
    if (depth == 0) {
      // Known numbers of the envelope come only with a wire type other than their own.
      static constexpr std::uint32_t kOwn[] = {0, 0, 0, 0, 0, 2, 2, 0};
      if (number < 8 && WireType(kind) == kOwn[number]) kind = kOwn[number] == 2 ? 0 : 3;
    }
    const std::uint32_t wireType = WireType(kind);
    Varint(out, std::uint64_t{number} << 3 | wireType);
    switch (wireType) {
      case 0:
        Varint(out, Value());
        break;
      case 5:
        for (int i = 0; i < 4; ++i) out += static_cast<char>(engine_());
        break;
      case 1:
        for (int i = 0; i < 8; ++i) out += static_cast<char>(engine_());
        break;
      case 2: {
        const std::uint32_t length = Below(4) == 0 ? 20 + Below(30) : Below(4);
        Varint(out, length);
        for (std::uint32_t i = 0; i < length; ++i) out += static_cast<char>(engine_());
        break;
      }
      default: {
        const std::uint32_t inner = Below(4);
        for (std::uint32_t i = 0; i < inner; ++i) Unknown(out, Number(), depth + 1);
        Varint(out, std::uint64_t{number} << 3 | 4);
        break;
      }
    }
  }

  // A number from a small pool, so that numbers recur, or one of the envelope's own.
  std::uint32_t Number() {
    static constexpr std::uint32_t kPool[] = {8, 9, 10, 15, 16, 300, 2048, (1u << 29) - 1};
    if (Below(6) == 0) return 1 + Below(7);
    return kPool[Below(std::size(kPool))];
  }

  // A known field of the envelope in its shortest form.
  void Known(std::string& out) {
    switch (Below(4)) {
      case 0:
        out += '\x08';
        Varint(out, Below(3), false);
        break;
      case 1:
        out += '\x18';
        Varint(out, Below(70000), false);
        break;
      case 2:
        out += "\x2A\x02ok";
        break;
      default:
        out += "\x38";
        Varint(out, Below(1000), false);
        break;
    }
  }

  std::mt19937& Engine() { return engine_; }

 private:
  static std::uint32_t WireType(std::uint32_t kind) {
    static constexpr std::uint32_t kWireTypes[] = {0, 5, 1, 2, 3};
    return kWireTypes[kind];
  }

  std::mt19937 engine_;
};

// One unknown field of a frame with the number it came under.
struct Piece {
  std::uint32_t number;
  std::string bytes;
};

struct RandomEnvelope {
  std::string known;  // the known fields, in order
  std::vector<Piece> unknown;
  std::vector<bool> knownFirst;  // per unknown field: a known field goes before it

  [[nodiscard]] std::string Frame() const {
    std::string frame;
    std::size_t next = 0;
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      if (knownFirst[i] && next < known.size()) {
        // Known fields here are each of 2 to 4 bytes; move one over.
        const std::size_t length = KnownLength(next);
        frame += known.substr(next, length);
        next += length;
      }
      frame += unknown[i].bytes;
    }
    frame += known.substr(next);
    return frame;
  }
  [[nodiscard]] std::string UnknownBytes() const {
    std::string bytes;
    for (const Piece& piece : unknown) bytes += piece.bytes;
    return bytes;
  }

  // The length of the known field at `at` (tag, then a varint or the two-byte text).
  [[nodiscard]] std::size_t KnownLength(std::size_t at) const {
    if (known[at] == '\x2A') return 4;
    std::size_t end = at + 1;
    while (static_cast<std::uint8_t>(known[end]) & 0x80) ++end;
    return end + 1 - at;
  }
};

RandomEnvelope MakeEnvelope(RandomFields& random) {
  RandomEnvelope envelope;
  const std::uint32_t known = random.Below(4);
  for (std::uint32_t i = 0; i < known; ++i) random.Known(envelope.known);
  const std::uint32_t count = random.Below(3) == 0 ? 20 + random.Below(20) : random.Below(6);
  for (std::uint32_t i = 0; i < count; ++i) {
    Piece piece{random.Number(), {}};
    random.Unknown(piece.bytes, piece.number, 0);
    envelope.unknown.push_back(std::move(piece));
    envelope.knownFirst.push_back(random.Below(3) == 0);
  }
  return envelope;
}

// The same fields with the numbers met in another order; under each number the same order.
RandomEnvelope Regrouped(const RandomEnvelope& envelope, std::mt19937& engine) {
  std::map<std::uint32_t, std::uint32_t> rank;
  for (const Piece& piece : envelope.unknown) rank.emplace(piece.number, engine());
  RandomEnvelope other = envelope;
  std::stable_sort(other.unknown.begin(), other.unknown.end(),
                   [&](const Piece& a, const Piece& b) { return rank[a.number] < rank[b.number]; });
  return other;
}

std::string Encoded(const ExternalMessage& message) {
  const std::vector<std::uint8_t> bytes = message.ToByteArray();
  return {bytes.begin(), bytes.end()};
}

// What the envelope of `frame` encodes to: its known fields, then the unknown ones by the rule.
std::string Expected(const RandomEnvelope& envelope) {
  return Encoded(ExternalMessage::Parser().ParseFrom(AsBytes(envelope.known))) +
         ReferenceEncoding(envelope.UnknownBytes());
}

// Parsed as a received frame (its fields may share the frame), from plain bytes, and decoded
// from a stream into an existing envelope.
std::vector<ExternalMessage> ParsedEveryWay(const std::string& frame) {
  std::vector<ExternalMessage> parsed;
  parsed.push_back(ExternalMessage::Parser().ParseFrom(ByteString::CopyFrom(frame)));
  parsed.push_back(ExternalMessage::Parser().ParseFrom(AsBytes(frame)));
  ExternalMessage streamed;
  google::protobuf::io::ArrayInputStream chunks(frame.data(), static_cast<int>(frame.size()), 7);
  google::protobuf::io::CodedInputStream input(&chunks);
  streamed.MergeFrom(input);
  parsed.push_back(std::move(streamed));
  return parsed;
}

TEST(UnknownFieldReference, EnvelopesWriteBackCompareAndHashAsTheReference) {
  RandomFields random(20260611);
  for (int round = 0; round < 1500; ++round) {
    const RandomEnvelope envelope = MakeEnvelope(random);
    const RandomEnvelope regrouped = Regrouped(envelope, random.Engine());
    const std::string frame = envelope.Frame();
    SCOPED_TRACE(Hex(AsBytes(frame)));
    const std::string expected = Expected(envelope);
    const std::vector<ExternalMessage> ways = ParsedEveryWay(frame);
    for (const ExternalMessage& parsed : ways) {
      ASSERT_EQ(Hex(AsBytes(Encoded(parsed))), Hex(AsBytes(expected)));
      ASSERT_EQ(static_cast<std::size_t>(parsed.CalculateSize()), expected.size());
      ASSERT_EQ(parsed, ways[0]);
      ASSERT_EQ(parsed.Clone(), parsed);
    }
    const ExternalMessage& first = ways[0];
    for (const ExternalMessage& other : ParsedEveryWay(regrouped.Frame())) {
      ASSERT_EQ(Hex(AsBytes(Encoded(other))), Hex(AsBytes(Expected(regrouped))));
      ASSERT_EQ(other, first) << "the order between numbers does not count";
      ASSERT_EQ(other.GetHashCode(), first.GetHashCode());
    }

    // One more field makes them unequal; merging appends value by value.
    RandomEnvelope longer = envelope;
    longer.unknown.push_back({8, HexBytes("40 07")});
    longer.knownFirst.push_back(false);
    const ExternalMessage more = ExternalMessage::Parser().ParseFrom(ByteString::CopyFrom(longer.Frame()));
    ASSERT_NE(more, first);
    ExternalMessage merged = first;
    merged.MergeFrom(ways[1]);
    ASSERT_EQ(Hex(AsBytes(Encoded(merged))),
              Hex(AsBytes(Encoded(ExternalMessage::Parser().ParseFrom(AsBytes(envelope.known))) +
                          ReferenceEncoding(envelope.UnknownBytes() + envelope.UnknownBytes()))));
  }
}

TEST(UnknownFieldReference, ThousandsOfNumbersOutOfOrderWriteBackAsTheReference) {
  RandomFields random(31);
  RandomEnvelope envelope;
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t number = 100; number < 6100; ++number) numbers.push_back(number);
  std::shuffle(numbers.begin(), numbers.end(), random.Engine());
  for (const std::uint32_t number : numbers) {
    for (std::uint32_t i = 0, count = 1 + random.Below(2); i < count; ++i) {
      Piece piece{number, {}};
      random.Unknown(piece.bytes, number, 1);
      envelope.unknown.push_back(std::move(piece));
      envelope.knownFirst.push_back(false);
    }
  }
  std::shuffle(envelope.unknown.begin(), envelope.unknown.end(), random.Engine());
  const RandomEnvelope regrouped = Regrouped(envelope, random.Engine());
  const ExternalMessage message = ExternalMessage::Parser().ParseFrom(ByteString::CopyFrom(envelope.Frame()));
  const ExternalMessage other = ExternalMessage::Parser().ParseFrom(AsBytes(regrouped.Frame()));
  ASSERT_EQ(Encoded(message), Expected(envelope));
  ASSERT_EQ(Encoded(other), Expected(regrouped));
  EXPECT_EQ(message, other);
  EXPECT_EQ(message.GetHashCode(), other.GetHashCode());
}

TEST(UnknownFieldReference, ValueMessagesKeepWhatTheirSchemaDoesNotDefine) {
  RandomFields random(7);
  for (int round = 0; round < 500; ++round) {
    std::string unknown;
    const std::uint32_t count = random.Below(8);
    for (std::uint32_t i = 0; i < count; ++i) random.Unknown(unknown, 2 + random.Below(20), 1);
    const std::string frame = HexBytes("0A 03 02 04 06") + unknown;  // IntValueList 1, 2, 3
    SCOPED_TRACE(Hex(AsBytes(frame)));
    for (const IntValueList& list : {IntValueList::Parser().ParseFrom(ByteString::CopyFrom(frame)),
                                     IntValueList::Parser().ParseFrom(AsBytes(frame))}) {
      EXPECT_EQ(list.Values(), (std::vector<std::int32_t>{1, 2, 3}));
      const std::vector<std::uint8_t> bytes = list.ToByteArray();
      ASSERT_EQ(Hex(bytes), Hex(AsBytes(HexBytes("0A 03 02 04 06") + ReferenceEncoding(unknown))));
    }
  }
}

}  // namespace
}  // namespace Korvel::Sdk
