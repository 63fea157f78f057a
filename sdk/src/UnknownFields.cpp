#include "korvel/sdk/UnknownFields.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "korvel/sdk/InvalidProtocolBufferError.h"
#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk {

namespace {

using google::protobuf::io::CodedInputStream;

// Groups nested more deeply than this fail the decoding.
constexpr int kRecursionLimit = 100;

constexpr std::uint32_t kGroupStart = 3;
constexpr std::uint32_t kGroupEnd = 4;

// The kinds in encoding order: varint, 32-bit, 64-bit, length-delimited, group.
constexpr std::uint32_t KindRank(std::uint32_t wireType) noexcept {
  switch (wireType) {
    case 0:
      return 0;
    case 5:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

// Number and kind of a field in one integer that orders by number, then kind.
constexpr std::uint32_t KeyOf(std::uint32_t tag) noexcept { return (tag >> 3) << 3 | KindRank(tag & 7); }

void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  std::uint8_t bytes[10];
  out.insert(out.end(), bytes, detail::WriteVarint64(value, bytes));
}

template <class Int>
void AppendLittleEndian(std::vector<std::uint8_t>& out, Int value) {
  for (std::size_t i = 0; i < sizeof(Int); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A varint of `count` bytes at `p`, read for a value of up to `maxBytes` bytes (10, or 5 for 32
// bits), is in its shortest form when it is one byte, or its last byte is not 0 and carries no
// bits beyond the value's width (the decoder drops those).
bool IsShortestVarint(const std::uint8_t* p, std::size_t count, std::size_t maxBytes) noexcept {
  if (count > maxBytes) return false;
  const std::uint8_t last = p[count - 1];
  return count == 1 || (last != 0 && (count < maxBytes || last <= (maxBytes == 10 ? 0x01 : 0x0F)));
}

// The size of the value at `at` when it is a varint, fixed-width or length-delimited value that
// lies whole in the `available` bytes, in its shortest form; else 0 (the stream reader decides).
std::size_t ShortestValueSize(std::uint32_t wireType, const std::uint8_t* at, std::size_t available) noexcept {
  auto varintSize = [&](std::size_t maxBytes) -> std::size_t {
    std::size_t count = 0;
    while (count < available && count < maxBytes && (at[count] & 0x80) != 0) ++count;
    if (count == available || count == maxBytes) return 0;
    ++count;
    return IsShortestVarint(at, count, maxBytes) ? count : 0;
  };
  switch (wireType) {
    case 0:
      return varintSize(10);
    case 1:
      return available >= 8 ? 8 : 0;
    case 5:
      return available >= 4 ? 4 : 0;
    case 2: {
      const std::size_t count = varintSize(5);
      if (count == 0) return 0;
      std::uint64_t length = 0;
      for (std::size_t i = 0; i < count; ++i) length |= std::uint64_t{at[i] & 0x7Fu} << (7 * i);
      if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
      return count + length <= available ? count + static_cast<std::size_t>(length) : 0;
    }
    default:
      return 0;
  }
}

// Reads the value of one unknown field from a stream, as the decoder does. With `out`, appends the
// field's shortest encoding there (its tag first). With `raw`, the `rawSize` bytes of the stream
// from where it stands now, lying in memory, it tells whether the bytes read already were that
// encoding.
class FieldReader {
 public:
  FieldReader(CodedInputStream& input, std::vector<std::uint8_t>* out, const std::uint8_t* raw = nullptr,
              std::size_t rawSize = 0)
      : input_(input), out_(out), raw_(raw), rawOrigin_(input.CurrentPosition()), rawSize_(rawSize) {}

  void Field(std::uint32_t tag, int depth) {
    if (out_) AppendVarint(*out_, tag);
    switch (tag & 7) {
      case 0: {
        const int start = input_.CurrentPosition();
        const std::uint64_t value = detail::ReadVarint64(input_);
        CheckVarint(start, 10);
        if (out_) AppendVarint(*out_, value);
        return;
      }
      case 1: {
        std::uint64_t value;
        if (!input_.ReadLittleEndian64(&value)) throw InvalidProtocolBufferError::TruncatedMessage();
        if (out_) AppendLittleEndian(*out_, value);
        return;
      }
      case 2: {
        const int start = input_.CurrentPosition();
        const int length = detail::ReadLength(input_);
        CheckVarint(start, 5);
        if (out_) {
          AppendVarint(*out_, static_cast<std::uint32_t>(length));
          AppendRaw(length);
        } else if (!input_.Skip(length)) {
          throw InvalidProtocolBufferError::TruncatedMessage();
        }
        return;
      }
      case kGroupStart:
        Group(tag >> 3, depth);
        return;
      case 5: {
        std::uint32_t value;
        if (!input_.ReadLittleEndian32(&value)) throw InvalidProtocolBufferError::TruncatedMessage();
        if (out_) AppendLittleEndian(*out_, value);
        return;
      }
      default:
        throw InvalidProtocolBufferError::InvalidWireType();
    }
  }

  bool shortest = true;      // with `raw`: every tag, varint and length read was in its shortest form
  bool groupsSorted = true;  // the fields of every group read came in ascending number and kind

 private:
  void Group(std::uint32_t number, int depth) {
    if (depth >= kRecursionLimit) throw InvalidProtocolBufferError::RecursionLimitExceeded();
    std::uint32_t lastKey = 0;
    for (;;) {
      const int start = input_.CurrentPosition();
      const std::uint32_t inner = detail::ReadTag(input_);
      if (inner == 0) throw InvalidProtocolBufferError::TruncatedMessage();
      CheckVarint(start, 5);
      if ((inner & 7) == kGroupEnd) {
        if ((inner >> 3) != number) throw InvalidProtocolBufferError::InvalidEndTag();
        if (out_) AppendVarint(*out_, inner);
        return;
      }
      const std::uint32_t key = KeyOf(inner);
      if (key < lastKey) groupsSorted = false;
      lastKey = key;
      Field(inner, depth + 1);
    }
  }

  // Whether the varint read from stream position `start` up to here was in its shortest form.
  void CheckVarint(int start, std::size_t maxBytes) {
    if (raw_ == nullptr || !shortest) return;
    const auto offset = static_cast<std::size_t>(start - rawOrigin_);
    const auto count = static_cast<std::size_t>(input_.CurrentPosition() - start);
    shortest = offset + count <= rawSize_ && IsShortestVarint(raw_ + offset, count, maxBytes);
  }

  void AppendRaw(int length) {
    if (length == 0) return;
    const void* direct = nullptr;
    int available = 0;
    if (input_.GetDirectBufferPointer(&direct, &available) && available >= length) {
      const auto* bytes = static_cast<const std::uint8_t*>(direct);
      out_->insert(out_->end(), bytes, bytes + length);
      input_.Skip(length);
      return;
    }
    // In pieces, so that a length the input does not hold never sizes the buffer.
    constexpr int kPiece = 64 * 1024;
    for (int left = length; left > 0;) {
      const int piece = std::min(left, kPiece);
      const std::size_t at = out_->size();
      out_->resize(at + static_cast<std::size_t>(piece));
      if (!input_.ReadRaw(out_->data() + at, piece)) throw InvalidProtocolBufferError::TruncatedMessage();
      left -= piece;
    }
  }

  CodedInputStream& input_;
  std::vector<std::uint8_t>* out_;
  const std::uint8_t* raw_;
  int rawOrigin_;
  std::size_t rawSize_;
};

// ---- walking kept bytes, which are well-formed and in shortest form -------------------------

struct Field {
  std::uint32_t tag;
  const std::uint8_t* begin;     // the tag
  const std::uint8_t* value;     // after the tag; for a group its first inner field
  const std::uint8_t* valueEnd;  // for a group its end tag
  const std::uint8_t* end;

  [[nodiscard]] std::uint32_t Number() const noexcept { return tag >> 3; }
  [[nodiscard]] std::uint32_t Kind() const noexcept { return KindRank(tag & 7); }
  [[nodiscard]] bool IsGroup() const noexcept { return (tag & 7) == kGroupStart; }
  [[nodiscard]] std::span<const std::uint8_t> Content() const noexcept { return {value, valueEnd}; }
};

std::uint32_t TagAt(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t** after) {
  std::uint64_t tag;
  *after = detail::DecodeVarint(p, end, tag);
  return static_cast<std::uint32_t>(tag);
}

Field FieldAt(const std::uint8_t* p, const std::uint8_t* end) {
  Field field{};
  field.begin = p;
  field.tag = TagAt(p, end, &field.value);
  const std::uint8_t* q = field.value;
  std::uint64_t scratch;
  switch (field.tag & 7) {
    case 0:
      q = detail::DecodeVarint(q, end, scratch);
      break;
    case 1:
      q += 8;
      break;
    case 2:
      q = detail::DecodeVarint(q, end, scratch);
      q += scratch;
      break;
    case kGroupStart:
      for (;;) {
        const std::uint8_t* next;
        if ((TagAt(q, end, &next) & 7) == kGroupEnd) {
          field.valueEnd = q;
          field.end = next;
          return field;
        }
        q = FieldAt(q, end).end;
      }
    default:
      q += 4;
      break;
  }
  field.valueEnd = q;
  field.end = q;
  return field;
}

template <class Visit>
void ForEachField(std::span<const std::uint8_t> bytes, Visit visit) {
  const std::uint8_t* const end = bytes.data() + bytes.size();
  for (const std::uint8_t* p = bytes.data(); p != end;) {
    const Field field = FieldAt(p, end);
    visit(field);
    p = field.end;
  }
}

// Whether the fields of `bytes` (not those inside groups) come in ascending number and kind.
bool Ascending(std::span<const std::uint8_t> bytes) {
  std::uint32_t lastKey = 0;
  bool ascending = true;
  ForEachField(bytes, [&](const Field& field) {
    const std::uint32_t key = KeyOf(field.tag);
    ascending = ascending && key >= lastKey;
    lastKey = key;
  });
  return ascending;
}

// ---- putting kept bytes in order -------------------------------------------------------------

enum class Order {
  Comparison,  // ascending number, then kind, then arrival
  Encoding,    // numbers as first met, then kind, then arrival
};

std::uint8_t* Copy(const std::uint8_t* begin, const std::uint8_t* end, std::uint8_t* target) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size != 0) std::memcpy(target, begin, size);
  return target + size;
}

// Where the fields being put in order lie: the table below serves the fields of a message only,
// so that groups nested in one another, each out of order, do not hold a table per level.
enum class Level { Message, Group };

std::uint8_t* Reorder(std::span<const std::uint8_t> bytes, Order order, bool ascending, bool groupsAscending,
                      std::uint8_t* target, Level level = Level::Message);

// One field, the fields inside a group in `order` too.
std::uint8_t* WriteField(const Field& field, Order order, bool groupsAscending, std::uint8_t* target) {
  if (!field.IsGroup() || groupsAscending) return Copy(field.begin, field.end, target);
  target = Copy(field.begin, field.value, target);
  target = Reorder(field.Content(), order, Ascending(field.Content()), false, target, Level::Group);
  return Copy(field.valueEnd, field.end, target);
}

// Not too many numbers (as in any real message): each field goes straight to its place, known from
// the bytes that each number and kind takes. Memory: a table of up to `kMaxNumbers` entries.
class Buckets {
 public:
  static constexpr std::size_t kMaxNumbers = 4096;

  // Sizes up the fields of `bytes`; false when they have more numbers than the table takes.
  bool Fill(std::span<const std::uint8_t> bytes) {
    slots_.assign(16, kEmpty);
    bool fits = true;
    ForEachField(bytes, [&](const Field& field) {
      if (!fits) return;
      Bucket* bucket = Find(field.Number(), true);
      if (bucket == nullptr) {
        fits = false;
        return;
      }
      bucket->size[field.Kind()] += static_cast<std::size_t>(field.end - field.begin);
    });
    return fits;
  }

  std::uint8_t* Scatter(std::span<const std::uint8_t> bytes, Order order, bool groupsAscending, std::uint8_t* target) {
    std::vector<std::uint32_t> sequence(buckets_.size());
    for (std::uint32_t i = 0; i < sequence.size(); ++i) sequence[i] = i;  // as first met
    if (order == Order::Comparison) {
      std::sort(sequence.begin(), sequence.end(),
                [&](std::uint32_t a, std::uint32_t b) { return buckets_[a].number < buckets_[b].number; });
    }
    std::uint8_t* next = target;
    for (const std::uint32_t index : sequence) {
      Bucket& bucket = buckets_[index];
      for (int kind = 0; kind < kKinds; ++kind) {
        bucket.cursor[kind] = next;
        next += bucket.size[kind];
      }
    }
    ForEachField(bytes, [&](const Field& field) {
      std::uint8_t*& cursor = Find(field.Number(), false)->cursor[field.Kind()];
      cursor = WriteField(field, order, groupsAscending, cursor);
    });
    return next;
  }

 private:
  static constexpr int kKinds = 5;
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  struct Bucket {
    std::uint32_t number;
    std::size_t size[kKinds];
    std::uint8_t* cursor[kKinds];
  };

  // Open addressing, at most half full.
  std::size_t SlotOf(std::uint32_t number) const noexcept {
    std::size_t slot = (number * 2654435761u) & (slots_.size() - 1);
    while (slots_[slot] != kEmpty && buckets_[slots_[slot]].number != number) slot = (slot + 1) & (slots_.size() - 1);
    return slot;
  }

  Bucket* Find(std::uint32_t number, bool add) {
    std::size_t slot = SlotOf(number);
    if (slots_[slot] != kEmpty) return &buckets_[slots_[slot]];
    if (!add || buckets_.size() == kMaxNumbers) return nullptr;
    if (2 * (buckets_.size() + 1) > slots_.size()) {
      slots_.assign(2 * slots_.size(), kEmpty);
      for (std::uint32_t i = 0; i < buckets_.size(); ++i) slots_[SlotOf(buckets_[i].number)] = i;
      slot = SlotOf(number);
    }
    slots_[slot] = static_cast<std::uint32_t>(buckets_.size());
    buckets_.push_back(Bucket{number, {}, {}});
    return &buckets_.back();
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Bucket> buckets_;
};

// Many numbers: an index of the runs of fields of one number and kind, as (key << 32 | offset),
// sorted into `order`. Memory: 8 bytes per run.
std::uint8_t* WriteByRuns(std::span<const std::uint8_t> bytes, Order order, bool groupsAscending,
                          std::uint8_t* target) {
  auto high = [](std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); };
  auto low = [](std::uint64_t entry) { return static_cast<std::uint32_t>(entry); };
  auto entry = [](std::uint32_t high, std::uint32_t low) { return std::uint64_t{high} << 32 | low; };
  auto forEachRun = [&](auto visit) {
    std::uint32_t runKey = std::numeric_limits<std::uint32_t>::max();
    ForEachField(bytes, [&](const Field& field) {
      const std::uint32_t key = KeyOf(field.tag);
      if (key != runKey) visit(key, static_cast<std::uint32_t>(field.begin - bytes.data()));
      runKey = key;
    });
  };
  std::size_t count = 0;
  forEachRun([&](std::uint32_t, std::uint32_t) { ++count; });
  std::vector<std::uint64_t> runs;
  runs.reserve(count);
  forEachRun([&](std::uint32_t key, std::uint32_t offset) { runs.push_back(entry(key, offset)); });
  std::sort(runs.begin(), runs.end());  // comparison order

  const std::uint8_t* const base = bytes.data();
  const std::uint8_t* const end = base + bytes.size();
  if (order == Order::Encoding) {
    // Each number's runs take the offset where the number was first met; then sort by that,
    // kind and offset.
    for (std::size_t i = 0; i < runs.size();) {
      const std::uint32_t number = high(runs[i]) >> 3;
      std::size_t j = i;
      std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
      for (; j < runs.size() && high(runs[j]) >> 3 == number; ++j) first = std::min(first, low(runs[j]));
      for (; i < j; ++i) runs[i] = entry(first, low(runs[i]));
    }
    std::sort(runs.begin(), runs.end(), [&](std::uint64_t a, std::uint64_t b) {
      if (high(a) != high(b)) return high(a) < high(b);
      const std::uint8_t* after;
      const std::uint32_t kindA = KindRank(TagAt(base + low(a), end, &after) & 7);
      const std::uint32_t kindB = KindRank(TagAt(base + low(b), end, &after) & 7);
      if (kindA != kindB) return kindA < kindB;
      return low(a) < low(b);
    });
  }
  for (const std::uint64_t run : runs) {
    Field field = FieldAt(base + low(run), end);
    const std::uint32_t key = KeyOf(field.tag);
    for (;;) {
      target = WriteField(field, order, groupsAscending, target);
      if (field.end == end) break;
      field = FieldAt(field.end, end);
      if (KeyOf(field.tag) != key) break;
    }
  }
  return target;
}

// Writes the fields of `bytes` at `target` in `order`, those inside groups likewise, and returns
// the end. `ascending`: the fields of `bytes` come in ascending number and kind already, which
// is either order; `groupsAscending`: so do those inside every group.
std::uint8_t* Reorder(std::span<const std::uint8_t> bytes, Order order, bool ascending, bool groupsAscending,
                      std::uint8_t* target, Level level) {
  if (ascending) {
    if (groupsAscending) return Copy(bytes.data(), bytes.data() + bytes.size(), target);
    ForEachField(bytes, [&](const Field& field) { target = WriteField(field, order, false, target); });
    return target;
  }
  if (level == Level::Message) {
    Buckets buckets;
    if (buckets.Fill(bytes)) return buckets.Scatter(bytes, order, groupsAscending, target);
  }
  return WriteByRuns(bytes, order, groupsAscending, target);
}

// The kept bytes in comparison order: as they are when they came in it, else in `scratch`.
std::span<const std::uint8_t> InComparisonOrder(std::span<const std::uint8_t> bytes, bool ascending,
                                                bool groupsAscending, std::vector<std::uint8_t>& scratch) {
  if (ascending && groupsAscending) return bytes;
  scratch.resize(bytes.size());
  Reorder(bytes, Order::Comparison, ascending, groupsAscending, scratch.data());
  return scratch;
}

}  // namespace

void UnknownFields::MergeFieldFrom(std::unique_ptr<UnknownFields>& fields, std::uint32_t tag, CodedInputStream& input) {
  const bool created = !fields;
  if (created) fields = std::make_unique<UnknownFields>();
  try {
    fields->Read(tag, input);
  } catch (...) {
    if (created) fields.reset();
    throw;
  }
}

void UnknownFields::Read(std::uint32_t tag, CodedInputStream& input) {
  if (ExtendWindow(tag, input)) return;
  MoveToOwn();
  const std::size_t before = own_.size();
  FieldReader reader(input, &own_);
  try {
    reader.Field(tag, 0);
  } catch (...) {
    own_.resize(before);
    throw;
  }
  NoteField(tag, reader.groupsSorted);
}

// A field that follows the window in the frame being parsed, in its shortest form, widens the
// window; a field read from the frame in a longer form is written anew into the set's own bytes.
// False, with nothing read, when the field cannot come from the frame.
bool UnknownFields::ExtendWindow(std::uint32_t tag, CodedInputStream& input) {
  const ByteString* frame = detail::CurrentSharedFrame();
  if (frame == nullptr) return false;
  if (frame_.empty() ? !own_.empty() : (frame_.data() != frame->data() || frame_.size() != frame->size())) {
    return false;
  }
  const void* direct = nullptr;
  int available = 0;
  if (!input.GetDirectBufferPointer(&direct, &available)) return false;
  const auto* at = static_cast<const std::uint8_t*>(direct);
  std::uint8_t tagBytes[5];
  const auto tagSize = static_cast<std::size_t>(detail::WriteVarint32(tag, tagBytes) - tagBytes);
  const std::uint8_t* const frameBegin = frame->data();
  if (at < frameBegin + tagSize || at + available > frameBegin + frame->size()) return false;
  // Right after the window (the tag then began where the window ends), or the first field.
  const std::uint8_t* const fieldBegin = at - tagSize;
  if (!frame_.empty() && fieldBegin != windowEnd_) return false;
  if (std::memcmp(fieldBegin, tagBytes, tagSize) != 0) return false;

  auto widen = [&](std::size_t valueSize, bool groupsSorted) {
    if (frame_.empty()) {
      frame_ = *frame;
      windowBegin_ = fieldBegin;
    }
    windowEnd_ = at + valueSize;
    NoteField(tag, groupsSorted);
  };
  // Most values are checked right in the frame's bytes; groups and the rest through the stream.
  if (const std::size_t size = ShortestValueSize(tag & 7, at, static_cast<std::size_t>(available)); size != 0) {
    input.Skip(static_cast<int>(size));
    widen(size, true);
    return true;
  }
  const int start = input.CurrentPosition();
  FieldReader reader(input, nullptr, at, static_cast<std::size_t>(available));
  reader.Field(tag, 0);
  const auto size = static_cast<std::size_t>(input.CurrentPosition() - start);
  if (reader.shortest) {
    widen(size, reader.groupsSorted);
    return true;
  }
  MoveToOwn();
  CodedInputStream again(at, static_cast<int>(size));
  FieldReader writer(again, &own_);
  writer.Field(tag, 0);  // the bytes just decoded
  NoteField(tag, writer.groupsSorted);
  return true;
}

void UnknownFields::MoveToOwn() {
  if (frame_.empty()) return;
  // A buffer of the window's exact size would double at the next field: three times the window
  // at once, beside the frame. From a power of two it grows as a buffer filled field by field.
  own_.reserve(std::bit_ceil(static_cast<std::size_t>(windowEnd_ - windowBegin_) + 1));
  own_.assign(windowBegin_, windowEnd_);
  frame_ = ByteString();
  windowBegin_ = nullptr;
  windowEnd_ = nullptr;
}

void UnknownFields::NoteField(std::uint32_t tag, bool groupsSorted) noexcept {
  const std::uint32_t key = KeyOf(tag);
  if (key < lastKey_) sorted_ = false;
  lastKey_ = key;
  groupsSorted_ = groupsSorted_ && groupsSorted;
}

void UnknownFields::MergeFrom(std::unique_ptr<UnknownFields>& fields, const UnknownFields* other) {
  if (other == nullptr) return;
  if (!fields) {
    fields = std::make_unique<UnknownFields>(*other);
    return;
  }
  if (other == fields.get()) {
    const UnknownFields copy = *other;
    MergeFrom(fields, &copy);
    return;
  }
  UnknownFields& self = *fields;
  const std::span<const std::uint8_t> bytes = other->Bytes();
  if (bytes.empty()) return;
  const std::uint8_t* after;
  const std::uint32_t firstKey = KeyOf(TagAt(bytes.data(), bytes.data() + bytes.size(), &after));
  self.MoveToOwn();
  self.own_.insert(self.own_.end(), bytes.begin(), bytes.end());
  self.sorted_ = self.sorted_ && other->sorted_ && firstKey >= self.lastKey_;
  self.groupsSorted_ = self.groupsSorted_ && other->groupsSorted_;
  self.lastKey_ = other->lastKey_;
}

bool UnknownFields::Equals(const UnknownFields* a, const UnknownFields* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->CalculateSize() != b->CalculateSize()) return false;
  // Equal exactly when both read the same in comparison order: each field in its shortest form.
  std::vector<std::uint8_t> scratchA;
  std::vector<std::uint8_t> scratchB;
  const std::span<const std::uint8_t> x = InComparisonOrder(a->Bytes(), a->sorted_, a->groupsSorted_, scratchA);
  const std::span<const std::uint8_t> y = InComparisonOrder(b->Bytes(), b->sorted_, b->groupsSorted_, scratchB);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

std::uint8_t* UnknownFields::WriteTo(std::uint8_t* target) const {
  return Reorder(Bytes(), Order::Encoding, sorted_, groupsSorted_, target);
}

std::int32_t UnknownFields::GetHashCode() const {
  std::vector<std::uint8_t> scratch;
  const std::span<const std::uint8_t> bytes = InComparisonOrder(Bytes(), sorted_, groupsSorted_, scratch);
  return detail::HashBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace Korvel::Sdk
