/*
 * Keeps protobuf fields the reader has no definition for, so that they can be merged, compared,
 * hashed, sized and written back. A field is parsed from its tag into an UnknownFieldSet in
 * arrival order, and other orders are worked out only on use. Writing groups fields by when their
 * number was first met, while equality and hashing share ascending numbers, which keeps equal sets
 * hashing alike. A null pointer stands for no unknown fields, and the merge calls create the
 * holder on demand.
 */
#include "korvel/sdk/UnknownFields.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk {

namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using google::protobuf::internal::WireFormatLite;

// Groups nested more deeply than this fail the decoding.
constexpr int kRecursionLimit = 100;

// Reads the value that follows an already consumed tag and adds it to `set`. Groups recurse with
// their own set; any failure throws, with the input left wherever reading stopped.
void ReadField(UnknownFieldSet& set, std::uint32_t tag, google::protobuf::io::CodedInputStream& input, int depth) {
  // The low three bits hold the wire type and the rest the field number: tag 42 is field 5 with
  // type 2, length-delimited.
  const int number = static_cast<int>(tag >> 3);
  switch (tag & 7) {
    case 0:
      set.AddVarint(number, detail::ReadVarint64(input));
      return;
    case 1: {
      std::uint64_t value;
      if (!input.ReadLittleEndian64(&value)) throw InvalidProtocolBufferError::TruncatedMessage();
      set.AddFixed64(number, value);
      return;
    }
    case 2: {
      const int length = detail::ReadLength(input);
      std::string value;
      if (!input.ReadString(&value, length)) throw InvalidProtocolBufferError::TruncatedMessage();
      *set.AddLengthDelimited(number) = std::move(value);
      return;
    }
    case 3: {
      // The outermost group arrives with depth 0, so 100 nested groups are accepted and the 101st
      // throws before its content is read.
      if (depth >= kRecursionLimit) throw InvalidProtocolBufferError::RecursionLimitExceeded();
      UnknownFieldSet group;
      for (;;) {
        const std::uint32_t inner = detail::ReadTag(input);
        // A zero tag is taken as the end of the input, which cannot come before the group's end
        // tag.
        if (inner == 0) throw InvalidProtocolBufferError::TruncatedMessage();
        if ((inner & 7) == 4) {
          // The end tag must carry the number of the group it closes; otherwise the nesting is
          // broken.
          if ((inner >> 3) != static_cast<std::uint32_t>(number)) throw InvalidProtocolBufferError::InvalidEndTag();
          break;
        }
        ReadField(group, inner, input, depth + 1);
      }
      // The group joins the parent only once its end tag was seen, and its fields are moved rather
      // than copied.
      set.AddGroup(number)->MergeFromAndDestroy(&group);
      return;
    }
    case 5: {
      std::uint32_t value;
      if (!input.ReadLittleEndian32(&value)) throw InvalidProtocolBufferError::TruncatedMessage();
      set.AddFixed32(number, value);
      return;
    }
    // Types 6 and 7 do not exist, and an end-group tag (4) is only valid inside the loop above,
    // where it is consumed.
    default:
      throw InvalidProtocolBufferError::InvalidWireType();
  }
}

// The indices of the fields ordered by `rankOf(number)`, then by kind (varint, 32-bit, 64-bit,
// length-delimited, group), then arrival. Already ordered sets (the usual case) are not sorted.
template <class RankOf>
std::vector<int> OrderBy(const UnknownFieldSet& set, RankOf rankOf) {
  const int count = set.field_count();
  std::vector<int> order(static_cast<std::size_t>(count));
  std::vector<std::int64_t> rank(static_cast<std::size_t>(count));
  bool sorted = true;
  // The smallest value lets the first field pass the order check whatever its key.
  std::int64_t lastKey = std::numeric_limits<std::int64_t>::min();
  for (int i = 0; i < count; ++i) {
    const UnknownField& field = set.field(i);
    // Kinds run from 0 to 4, so a factor of 8 keeps them from spilling into the next rank: rank 3
    // with a length-delimited value (3) gives 27, below rank 4's lowest key, 32.
    const std::int64_t key = rankOf(field.number()) * 8 + static_cast<std::int64_t>(field.type());
    rank[static_cast<std::size_t>(i)] = key;
    if (key < lastKey) sorted = false;
    lastKey = key;
    order[static_cast<std::size_t>(i)] = i;
  }
  if (!sorted) {
    // Stability keeps arrival order among equal keys, which repeated fields depend on.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return rank[static_cast<std::size_t>(a)] < rank[static_cast<std::size_t>(b)];
    });
  }
  return order;
}

// Encoding order: numbers in the order in which they were first met.
std::vector<int> EncodingOrder(const UnknownFieldSet& set) {
  std::unordered_map<int, std::int64_t> firstSeen;
  firstSeen.reserve(static_cast<std::size_t>(set.field_count()));
  return OrderBy(set, [&](int number) {
    // The map's size before insertion is the next free rank, and emplace leaves a known number's
    // rank alone. Varints numbered 9, 4, 9 get ranks 0, 1, 0 and are written as 9, 9, 4.
    return firstSeen.emplace(number, static_cast<std::int64_t>(firstSeen.size())).first->second;
  });
}

// Comparison order: ascending numbers, so that the order in which different numbers arrived does
// not count, while the order of the values under one number does.
std::vector<int> ComparisonOrder(const UnknownFieldSet& set) {
  return OrderBy(set, [](int number) { return static_cast<std::int64_t>(number); });
}

// Writes without bounds checks and returns the position after the last byte, so the caller must
// provide room for the whole set, as given by CalculateSize.
std::uint8_t* WriteSet(const UnknownFieldSet& set, std::uint8_t* target) {
  for (const int index : EncodingOrder(set)) {
    const UnknownField& field = set.field(index);
    const auto number = static_cast<std::uint32_t>(field.number());
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        target = detail::WriteVarint32(number << 3, target);
        target = detail::WriteVarint64(field.varint(), target);
        break;
      case UnknownField::TYPE_FIXED32:
        target = detail::WriteVarint32((number << 3) | 5, target);
        target = google::protobuf::io::CodedOutputStream::WriteLittleEndian32ToArray(field.fixed32(), target);
        break;
      case UnknownField::TYPE_FIXED64:
        target = detail::WriteVarint32((number << 3) | 1, target);
        target = google::protobuf::io::CodedOutputStream::WriteLittleEndian64ToArray(field.fixed64(), target);
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        target = detail::WriteVarint32((number << 3) | 2, target);
        target = detail::WriteBytes(field.length_delimited(), target);
        break;
      case UnknownField::TYPE_GROUP:
        target = detail::WriteVarint32((number << 3) | 3, target);
        // A group has no length prefix; its start and end tags, both with its own number, delimit
        // the content.
        target = WriteSet(field.group(), target);
        target = detail::WriteVarint32((number << 3) | 4, target);
        break;
    }
  }
  return target;
}

bool SetsEqual(const UnknownFieldSet& a, const UnknownFieldSet& b) {
  // Equal counts also keep the indexing of `orderB` below in range.
  if (a.field_count() != b.field_count()) return false;
  const std::vector<int> orderA = ComparisonOrder(a);
  const std::vector<int> orderB = ComparisonOrder(b);
  for (std::size_t i = 0; i < orderA.size(); ++i) {
    const UnknownField& x = a.field(orderA[i]);
    const UnknownField& y = b.field(orderB[i]);
    // Kinds count as well as values: a varint 1 and a fixed32 1 under the same number differ.
    if (x.number() != y.number() || x.type() != y.type()) return false;
    switch (x.type()) {
      case UnknownField::TYPE_VARINT:
        if (x.varint() != y.varint()) return false;
        break;
      case UnknownField::TYPE_FIXED32:
        if (x.fixed32() != y.fixed32()) return false;
        break;
      case UnknownField::TYPE_FIXED64:
        if (x.fixed64() != y.fixed64()) return false;
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        if (x.length_delimited() != y.length_delimited()) return false;
        break;
      case UnknownField::TYPE_GROUP:
        if (!SetsEqual(x.group(), y.group())) return false;
        break;
    }
  }
  return true;
}

// Walks the fields in the same order as SetsEqual; changing one order without the other could give
// equal sets different hashes.
std::int32_t HashSet(const UnknownFieldSet& set) {
  std::uint32_t hash = 0;
  for (const int index : ComparisonOrder(set)) {
    const UnknownField& field = set.field(index);
    std::int32_t value = 0;
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        value = detail::HashInt64(static_cast<std::int64_t>(field.varint()));
        break;
      case UnknownField::TYPE_FIXED32:
        value = static_cast<std::int32_t>(field.fixed32());
        break;
      case UnknownField::TYPE_FIXED64:
        value = detail::HashInt64(static_cast<std::int64_t>(field.fixed64()));
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        value = detail::HashBytes(field.length_delimited());
        break;
      case UnknownField::TYPE_GROUP:
        value = HashSet(field.group());
        break;
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined. Fixed32 fields 2 = 5 and
    // 3 = 1 give 2 * 7 + 5 = 19, then 19 * 31 + 3 * 7 + 1 = 611.
    hash = hash * 31u + static_cast<std::uint32_t>(field.number()) * 7u + static_cast<std::uint32_t>(value);
  }
  return static_cast<std::int32_t>(hash);
}

}  // namespace

void UnknownFields::MergeFieldFrom(std::unique_ptr<UnknownFields>& fields, std::uint32_t tag,
                                   google::protobuf::io::CodedInputStream& input) {
  // Read into a scratch set first so that a failed field leaves nothing half-added.
  UnknownFieldSet scratch;
  ReadField(scratch, tag, input, 0);
  // Created only after a successful read, so a failing first field leaves the pointer null.
  if (!fields) fields = std::make_unique<UnknownFields>();
  fields->set_.MergeFromAndDestroy(&scratch);
}

void UnknownFields::MergeFrom(std::unique_ptr<UnknownFields>& fields, const UnknownFields* other) {
  if (other == nullptr) return;
  if (!fields) fields = std::make_unique<UnknownFields>();
  // Appends copies; `other` keeps its fields, and values already held under the same number stay.
  fields->set_.MergeFrom(other->set_);
}

bool UnknownFields::Equals(const UnknownFields* a, const UnknownFields* b) {
  // Null equals only null, so a holder with an empty set does not equal a missing one.
  if (a == nullptr || b == nullptr) return a == b;
  return SetsEqual(a->set_, b->set_);
}

std::size_t UnknownFields::CalculateSize() const {
  // The library counts in stored order, but regrouping whole fields does not change the total, so
  // it matches what WriteTo produces.
  return google::protobuf::internal::WireFormat::ComputeUnknownFieldsSize(set_);
}

std::uint8_t* UnknownFields::WriteTo(std::uint8_t* target) const { return WriteSet(set_, target); }

std::int32_t UnknownFields::GetHashCode() const { return HashSet(set_); }

}  // namespace Korvel::Sdk
