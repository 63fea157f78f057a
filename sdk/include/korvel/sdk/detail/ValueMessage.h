/*
 * Encodes, decodes, compares and prints messages made of field 1 plus whatever unknown fields
 * arrived with them. The message templates do the framing (tags, lengths, defaults) and leave the
 * form of a single value to a stateless codec chosen at compile time. Decoding loops over tags,
 * hands field 1 to the codec and stores everything else in the unknown fields, which encoding
 * writes back after field 1. Writing does no bounds checks, so `CalculateSize()` must run first on
 * the unchanged message: it gives the buffer size and, for packed lists, stores the length that
 * the write puts in the prefix.
 */
#pragma once

// The two shapes every value message takes: one value without presence, or one repeated field.
// The public classes (IntValue, IntValueList, ...) only pick a codec.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/common/Base64.h"
#include "korvel/common/Utf8.h"
#include "korvel/sdk/ByteString.h"
#include "korvel/sdk/IMessage.h"
#include "korvel/sdk/KorvelReflection.h"
#include "korvel/sdk/MessageParser.h"
#include "korvel/sdk/UnknownFields.h"
#include "korvel/sdk/detail/WireFormat.h"

namespace Korvel::Sdk::detail {

// ---- codecs: one value of field 1 -------------------------------------------------------------

struct SInt32Codec {
  using Value = std::int32_t;
  // True when values are varints, so a list packs them into one length-prefixed run. It also
  // decides which tag constant the codec must define.
  static constexpr bool kPackable = true;
  // Field number 1 shifted left by three, plus wire type 0 (varint): 1 * 8 + 0 = 0x08.
  static constexpr std::uint8_t kVarintTag = 0x08;
  static bool IsDefault(Value v) noexcept { return v == 0; }
  // ZigZag keeps small negative numbers short: -64 maps to 127 and takes one byte, while 64 maps
  // to 128 and takes two.
  static std::size_t Size(Value v) noexcept { return Varint32Size(ZigZag32(v)); }
  static std::uint8_t* Write(Value v, std::uint8_t* t) noexcept { return WriteVarint32(ZigZag32(v), t); }
  static Value Read(CodedInputStream& in) { return UnZigZag32(ReadVarint32(in)); }
  // Used by the packed fast path, which decodes 64-bit varints: the upper 32 bits are dropped
  // before the ZigZag step is undone.
  static Value FromVarint(std::uint64_t raw) noexcept { return UnZigZag32(static_cast<std::uint32_t>(raw)); }
  static void Json(std::string& out, Value v) { out += std::to_string(v); }
  static std::int32_t Hash(Value v) noexcept { return HashInt32(v); }
};

struct SInt64Codec {
  using Value = std::int64_t;
  static constexpr bool kPackable = true;
  static constexpr std::uint8_t kVarintTag = 0x08;
  static bool IsDefault(Value v) noexcept { return v == 0; }
  static std::size_t Size(Value v) noexcept { return Varint64Size(ZigZag64(v)); }
  static std::uint8_t* Write(Value v, std::uint8_t* t) noexcept { return WriteVarint64(ZigZag64(v), t); }
  static Value Read(CodedInputStream& in) { return UnZigZag64(ReadVarint64(in)); }
  static Value FromVarint(std::uint64_t raw) noexcept { return UnZigZag64(raw); }
  // Written as a quoted string, as the Protocol Buffers JSON mapping does for 64-bit integers,
  // because readers that hold numbers as doubles lose exactness beyond 2^53.
  static void Json(std::string& out, Value v) {
    out += '"';
    out += std::to_string(v);
    out += '"';
  }
  static std::int32_t Hash(Value v) noexcept { return HashInt64(v); }
};

struct BoolCodec {
  using Value = bool;
  static constexpr bool kPackable = true;
  static constexpr std::uint8_t kVarintTag = 0x08;
  static bool IsDefault(Value v) noexcept { return !v; }
  // Both values fit one varint byte, which lets a list take its element count as its run size.
  static std::size_t Size(Value) noexcept { return 1; }
  static std::uint8_t* Write(Value v, std::uint8_t* t) noexcept {
    *t = v ? 1 : 0;
    return t + 1;
  }
  // Tests all 64 bits, so a varint such as 2^32, whose low 32 bits are zero, still reads as true.
  static Value Read(CodedInputStream& in) { return ReadVarint64(in) != 0; }
  static Value FromVarint(std::uint64_t raw) noexcept { return raw != 0; }
  static void Json(std::string& out, Value v) { out += v ? "true" : "false"; }
  // False has a non-zero hash too, so false elements count in a list: an empty list hashes to 1
  // and a list of one false to 1 ^ 1237 = 1236.
  static std::int32_t Hash(Value v) noexcept { return v ? 1231 : 1237; }
};

// Texts: a value that is set holds what it reads back as, so it equals its decoded copy; list
// elements, which callers add directly, are made well-formed on the way out.
struct StringCodec {
  using Value = std::string;
  // Length-delimited values cannot be packed; a list writes a tag in front of each element.
  static constexpr bool kPackable = false;
  // Field number 1 with wire type 2 (length-delimited): 1 * 8 + 2 = 0x0A.
  static constexpr std::uint8_t kLengthTag = 0x0A;
  // `SingleValueMessage::SetValue` detects this function at compile time; a codec without it has
  // its values stored as given.
  static Value Normalize(Value v) { return Korvel::Utf8::MakeValid(std::move(v)); }
  static bool IsDefault(const Value& v) noexcept { return v.empty(); }
  // Covers the length prefix and the text bytes but not the tag, which the message adds.
  static std::size_t Size(const Value& v) { return TextSize(v); }
  static std::uint8_t* Write(const Value& v, std::uint8_t* t) { return WriteText(v, t); }
  static Value Read(CodedInputStream& in) { return ReadText(in); }
  static void Json(std::string& out, const Value& v) { AppendJsonString(out, v); }
  static std::int32_t Hash(const Value& v) noexcept { return HashBytes(v); }
};

struct BytesCodec {
  using Value = ByteString;
  static constexpr bool kPackable = false;
  static constexpr std::uint8_t kLengthTag = 0x0A;
  static bool IsDefault(const Value& v) noexcept { return v.empty(); }
  static std::size_t Size(const Value& v) noexcept { return LengthDelimitedSize(v.size()); }
  static std::uint8_t* Write(const Value& v, std::uint8_t* t) noexcept { return WriteBytes(v.View(), t); }
  static Value Read(CodedInputStream& in) { return ReadBytes(in); }
  // JSON has no byte type, so the bytes appear as a quoted Base64 string.
  static void Json(std::string& out, const Value& v) {
    out += '"';
    Korvel::Base64::AppendEncoded(out, v.View());
    out += '"';
  }
  static std::int32_t Hash(const Value& v) noexcept { return HashBytes(v.View()); }
};

// ---- what both shapes share -------------------------------------------------------------------

// The unknown fields a message keeps for re-encoding (deep-copied with it), the parser and
// descriptor of its type, and comparison and cloning through `Derived`, which defines
// `Equals(const Derived&)`.
template <class Derived, int Index>
class ValueMessageBase : public IMessage {
 public:
  [[nodiscard]] Derived Clone() const { return Self(); }
  // One parser per message type, made on the first call; the language makes that initialization
  // thread-safe.
  static const MessageParser<Derived>& Parser() {
    static const MessageParser<Derived> parser;
    return parser;
  }
  static const google::protobuf::Descriptor* Descriptor() {
    // `Index` is the message's zero-based position in the schema file, so reordering the schema
    // without changing the template arguments would return another type's descriptor.
    return KorvelReflection::Descriptor()->message_type(Index);
  }

  [[nodiscard]] const UnknownFields* GetUnknownFields() const noexcept { return _unknownFields.get(); }

  // None, or a message of another type, fails the cast and compares unequal; otherwise the typed
  // `Equals` of the derived message decides.
  [[nodiscard]] bool Equals(const IMessage* other) const {
    const auto* same = dynamic_cast<const Derived*>(other);
    return same != nullptr && Self().Equals(*same);
  }
  friend bool operator==(const Derived& a, const Derived& b) { return a.Equals(b); }

  [[nodiscard]] const google::protobuf::Descriptor* GetDescriptor() const override { return Descriptor(); }
  [[nodiscard]] std::unique_ptr<IMessage> CloneMessage() const override { return std::make_unique<Derived>(Self()); }

 protected:
  ValueMessageBase() = default;
  // Written out because a `unique_ptr` member cannot be copied; cloning keeps two messages from
  // sharing one set of unknown fields.
  ValueMessageBase(const ValueMessageBase& other) : _unknownFields(UnknownFields::Clone(other._unknownFields.get())) {}
  ValueMessageBase& operator=(const ValueMessageBase& other) {
    // The clone is complete before the old set is released, so a failed allocation leaves the old
    // fields in place.
    if (this != &other) _unknownFields = UnknownFields::Clone(other._unknownFields.get());
    return *this;
  }
  // Declaring the copy operations suppresses the implicit moves; without these defaults a move
  // would fall back to a deep copy.
  ValueMessageBase(ValueMessageBase&&) noexcept = default;
  ValueMessageBase& operator=(ValueMessageBase&&) noexcept = default;
  ~ValueMessageBase() override = default;

  [[nodiscard]] bool SameUnknownFields(const ValueMessageBase& other) const {
    return UnknownFields::Equals(_unknownFields.get(), other._unknownFields.get());
  }

  // Null while there are no unknown fields, so a message without them pays for one pointer; users
  // test it before calling through it.
  std::unique_ptr<UnknownFields> _unknownFields;

 private:
  // Valid only because `Derived` is the class that inherits from this base; any other argument
  // would make the cast undefined.
  const Derived& Self() const noexcept { return static_cast<const Derived&>(*this); }
};

// ---- one value --------------------------------------------------------------------------------

template <class Derived, class Codec, int Index>
class SingleValueMessage : public ValueMessageBase<Derived, Index> {
  using Base = ValueMessageBase<Derived, Index>;
  using Base::_unknownFields;

 public:
  using ValueType = typename Codec::Value;

  /// The value; a value at its default and one never sent are the same.
  [[nodiscard]] const ValueType& Value() const noexcept { return value_; }
  /// Holds `value`; a text holds what it reads back as (ill-formed UTF-8 parts as U+FFFD).
  void SetValue(ValueType value) {
    if constexpr (requires { Codec::Normalize(std::move(value)); }) {
      value_ = Codec::Normalize(std::move(value));
    } else {
      value_ = std::move(value);
    }
  }

  [[nodiscard]] bool Equals(const Derived& other) const {
    return this == &other || (value_ == other.value_ && this->SameUnknownFields(other));
  }
  using Base::Equals;

  [[nodiscard]] std::int32_t GetHashCode() const {
    // A default value adds nothing, just as it adds nothing to the encoding. For a bool without
    // unknown fields, false gives 1 and true gives 1 ^ 1231 = 1230.
    std::int32_t hash = 1;
    if (!Codec::IsDefault(value_)) hash ^= Codec::Hash(value_);
    if (_unknownFields) hash ^= _unknownFields->GetHashCode();
    return hash;
  }

  /// Takes `other`'s value when it is not the default; appends its unknown fields.
  void MergeFrom(const Derived* other) {
    if (other == nullptr) return;
    // A default in `other` cannot be told from a value never set, so it does not overwrite:
    // merging 0 into 7 leaves 7.
    if (!Codec::IsDefault(other->value_)) value_ = other->value_;
    UnknownFields::MergeFrom(_unknownFields, other->_unknownFields.get());
  }
  void MergeFrom(const Derived& other) { MergeFrom(&other); }
  using IMessage::MergeFrom;

  [[nodiscard]] int CalculateSize() const override {
    // The extra 1 is the tag byte. A 32-bit -3 becomes ZigZag 5 and encodes as 08 05, two bytes; a
    // default value takes none.
    std::size_t size = Codec::IsDefault(value_) ? 0 : 1 + Codec::Size(value_);
    if (_unknownFields) size += _unknownFields->CalculateSize();
    return static_cast<int>(size);
  }
  std::uint8_t* InternalWriteTo(std::uint8_t* target) const override {
    if (!Codec::IsDefault(value_)) {
      *target++ = Tag();
      target = Codec::Write(value_, target);
    }
    // Unknown fields follow the value even if they arrived before it, so a re-encoding can order
    // fields differently from the input.
    if (_unknownFields) target = _unknownFields->WriteTo(target);
    return target;
  }
  std::uint32_t InternalMergeFrom(CodedInputStream& input) override {
    for (;;) {
      const std::uint32_t tag = ReadTag(input);
      if (tag == 0) return 0;
      // Wire type 4 ends a group. The tag goes back to the caller, which can check it against the
      // group it opened.
      if ((tag & 7) == 4) return tag;
      if (tag == Tag()) {
        // The last occurrence wins, and an explicit default counts: reading 08 00 sets the value
        // to 0, unlike `MergeFrom`.
        value_ = Codec::Read(input);
      } else {
        // Field 1 with a different wire type lands here too, because the whole tag is compared and
        // not just the field number.
        UnknownFields::MergeFieldFrom(_unknownFields, tag, input);
      }
    }
  }
  [[nodiscard]] std::string ToJson(bool formatDefaultValues) const override {
    // Unknown fields never appear in the JSON, so a message holding only those also prints as
    // empty.
    if (!formatDefaultValues && Codec::IsDefault(value_)) return "{ }";
    std::string out = "{ \"value\": ";
    Codec::Json(out, value_);
    out += " }";
    return out;
  }

 private:
  static constexpr std::uint8_t Tag() noexcept {
    // A compile-time branch is required: each codec defines only one of the two tag constants.
    if constexpr (Codec::kPackable) {
      return Codec::kVarintTag;
    } else {
      return Codec::kLengthTag;
    }
  }

  // The braces zero a number or bool, so a new message starts at its default.
  ValueType value_{};
};

// ---- one repeated field -----------------------------------------------------------------------

template <class Derived, class Codec, int Index>
class ListValueMessage : public ValueMessageBase<Derived, Index> {
  using Base = ValueMessageBase<Derived, Index>;
  using Base::_unknownFields;

 public:
  using ElementType = typename Codec::Value;

  /// The message's own list; callers add to it and read it.
  [[nodiscard]] std::vector<ElementType>& Values() noexcept { return values_; }
  [[nodiscard]] const std::vector<ElementType>& Values() const noexcept { return values_; }

  // Order matters and elements compare as stored, so a text list holding ill-formed UTF-8 differs
  // from its decoded copy.
  [[nodiscard]] bool Equals(const Derived& other) const {
    return this == &other || (values_ == other.values_ && this->SameUnknownFields(other));
  }
  using Base::Equals;

  [[nodiscard]] std::int32_t GetHashCode() const {
    // Unsigned arithmetic wraps where signed overflow would be undefined. The factor makes order
    // count: true, false gives 1231 * 31 + 1237 = 39398, and false, true gives 39578.
    std::uint32_t list = 0;
    for (const ElementType& value : values_) list = list * 31u + static_cast<std::uint32_t>(Codec::Hash(value));
    std::int32_t hash = 1 ^ static_cast<std::int32_t>(list);
    if (_unknownFields) hash ^= _unknownFields->GetHashCode();
    return hash;
  }

  /// Appends `other`'s elements after these, in order, and its unknown fields.
  void MergeFrom(const Derived* other) {
    if (other == nullptr) return;
    values_.insert(values_.end(), other->values_.begin(), other->values_.end());
    UnknownFields::MergeFrom(_unknownFields, other->_unknownFields.get());
  }
  void MergeFrom(const Derived& other) { MergeFrom(&other); }
  using IMessage::MergeFrom;

  [[nodiscard]] int CalculateSize() const override {
    std::size_t size = 0;
    if (!values_.empty()) {
      if constexpr (Codec::kPackable) {
        std::size_t run = 0;
        if constexpr (std::is_same_v<ElementType, bool>) {
          run = values_.size();
        } else {
          for (const ElementType& value : values_) run += Codec::Size(value);
        }
        // Kept for `InternalWriteTo`, so the elements are not measured twice. Changing the list
        // between the two calls would write a wrong length prefix. This const method therefore
        // modifies the object.
        cachedRunSize_ = static_cast<std::uint32_t>(run);
        // For 1, -1, 64 the ZigZag values 2, 1, 128 take 1 + 1 + 2 = 4 bytes; with tag and length
        // the field is 0A 04 02 01 80 01, six bytes.
        size = 1 + LengthDelimitedSize(run);
      } else {
        // Empty elements are counted as well, since leaving one out would change the length of the
        // decoded list.
        for (const ElementType& value : values_) size += 1 + Codec::Size(value);
      }
    }
    if (_unknownFields) size += _unknownFields->CalculateSize();
    return static_cast<int>(size);
  }
  std::uint8_t* InternalWriteTo(std::uint8_t* target) const override {
    if (!values_.empty()) {
      if constexpr (Codec::kPackable) {
        *target++ = 0x0A;
        target = WriteVarint32(cachedRunSize_, target);
        for (const ElementType& value : values_) target = Codec::Write(value, target);
      } else {
        for (const ElementType& value : values_) {
          *target++ = 0x0A;
          target = Codec::Write(value, target);
        }
      }
    }
    if (_unknownFields) target = _unknownFields->WriteTo(target);
    return target;
  }
  std::uint32_t InternalMergeFrom(CodedInputStream& input) override {
    for (;;) {
      const std::uint32_t tag = ReadTag(input);
      if (tag == 0) return 0;
      if ((tag & 7) == 4) return tag;
      if constexpr (Codec::kPackable) {
        // Packed and one-by-one forms are both accepted, even mixed in one message; elements are
        // appended in arrival order.
        if (tag == 0x0A) {
          ReadPackedRun(input);
          continue;
        }
        if (tag == 0x08) {
          values_.push_back(Codec::Read(input));
          continue;
        }
      } else {
        if (tag == 0x0A) {
          values_.push_back(Codec::Read(input));
          continue;
        }
      }
      UnknownFields::MergeFieldFrom(_unknownFields, tag, input);
    }
  }
  [[nodiscard]] std::string ToJson(bool formatDefaultValues) const override {
    if (values_.empty()) return formatDefaultValues ? "{ \"values\": [ ] }" : "{ }";
    std::string out = "{ \"values\": [ ";
    bool first = true;
    for (const ElementType& value : values_) {
      if (!first) out += ", ";
      first = false;
      Codec::Json(out, value);
    }
    out += " ] }";
    return out;
  }

 private:
  void ReadPackedRun(CodedInputStream& input) {
    const int length = ReadLength(input);
    if (length == 0) return;
    // Fast path: the whole run is in the stream's buffer; decode it in place.
    const void* direct = nullptr;
    int available = 0;
    // This call only looks at the buffer without consuming it. A run that is not wholly buffered
    // takes the slower path below.
    if (input.GetDirectBufferPointer(&direct, &available) && available >= length) {
      const auto* p = static_cast<const std::uint8_t*>(direct);
      const std::uint8_t* const end = p + length;
      // `std::vector<bool>` stores packed bits and offers no element pointer, so bools are
      // appended one at a time.
      if constexpr (std::is_same_v<ElementType, bool>) {
        values_.reserve(values_.size() + static_cast<std::size_t>(length));
        while (p < end) {
          std::uint64_t raw;
          p = DecodeVarint(p, end, raw);
          values_.push_back(Codec::FromVarint(raw));
        }
      } else {
        const std::size_t old = values_.size();
        // A varint takes at least one byte, so `length` slots always suffice and the writes
        // through `out` need no check. The run 02 80 01 gets three slots and fills two, with 1 and
        // 64.
        values_.resize(old + static_cast<std::size_t>(length));
        ElementType* out = values_.data() + old;
        ElementType* const first = out;
        try {
          while (p < end) {
            // A byte below 0x80 has no continuation bit and is a complete varint, so the general
            // decoder is skipped.
            if (*p < 0x80) {
              *out++ = Codec::FromVarint(*p++);
              continue;
            }
            std::uint64_t raw;
            p = DecodeVarint(p, end, raw);
            *out++ = Codec::FromVarint(raw);
          }
        } catch (...) {
          values_.resize(old + static_cast<std::size_t>(out - first));  // keep what was decoded
          throw;
        }
        // Drops the slots left over because some varints took more than one byte.
        values_.resize(old + static_cast<std::size_t>(out - first));
      }
      // The bytes were read through the pointer, so the stream must be moved past them before the
      // next tag is read.
      input.Skip(length);
      return;
    }
    // Count the run's bytes ourselves: an array stream clips a limit to its end, so a run that
    // claims more bytes than remain must still fail as truncated.
    const int start = input.CurrentPosition();
    // The limit stops a varint at the end of the run from reading into the field after it.
    const auto limit = input.PushLimit(length);
    while (input.CurrentPosition() - start < length) values_.push_back(Codec::Read(input));
    // Restores the enclosing limit; otherwise the next tag read would stop at the end of this run
    // and the remaining fields would be lost.
    input.PopLimit(limit);
  }

  std::vector<ElementType> values_;
  // Byte length of the packed elements as of the last `CalculateSize()` on a non-empty list;
  // adding elements does not update it.
  mutable std::uint32_t cachedRunSize_ = 0;
};

}  // namespace Korvel::Sdk::detail
