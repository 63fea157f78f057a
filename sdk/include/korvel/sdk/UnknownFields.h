#pragma once

#include <cstdint>
#include <memory>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>

namespace Korvel::Sdk {

/// The fields of a decoded message that its schema does not define, kept with their numbers and
/// raw values so that a re-encoding gives them back.
///
/// Encoding order: one field number after another in the order the numbers were first met; under
/// one number its varints, then its 32-bit values, then its 64-bit values, then its
/// length-delimited values, then its groups, each kind in arrival order. Equality compares number
/// by number: the same numbers with the same values in that same order under each number,
/// whatever order the numbers arrived in (the hash agrees). Storage is the Protocol Buffers
/// runtime's unknown-field set.
///
/// Thread safety: a plain value, used by one thread at a time.
class UnknownFields {
 public:
  UnknownFields() = default;
  UnknownFields(const UnknownFields& other) { set_.MergeFrom(other.set_); }
  UnknownFields& operator=(const UnknownFields& other) {
    if (this != &other) {
      set_.Clear();
      set_.MergeFrom(other.set_);
    }
    return *this;
  }

  /// Reads the value of the field whose `tag` was just read and keeps it. Throws
  /// `InvalidProtocolBufferError` for wire type 6 or 7, truncated input, a group not closed by its
  /// own end tag or nesting beyond the runtime's limit. Precondition: the field number is not 0
  /// and the wire type is not end-group.
  static void MergeFieldFrom(std::unique_ptr<UnknownFields>& fields, std::uint32_t tag,
                             google::protobuf::io::CodedInputStream& input);

  /// Appends every value of `other` (none does nothing), creating `fields` when needed.
  static void MergeFrom(std::unique_ptr<UnknownFields>& fields, const UnknownFields* other);

  /// A deep copy, or none for none.
  static std::unique_ptr<UnknownFields> Clone(const UnknownFields* fields) {
    return fields ? std::make_unique<UnknownFields>(*fields) : nullptr;
  }

  /// Equal: both none, or the same numbers with the same values in the same order per number
  /// (the order between numbers does not count; inside groups likewise).
  static bool Equals(const UnknownFields* a, const UnknownFields* b);

  [[nodiscard]] std::size_t CalculateSize() const;
  /// Writes exactly `CalculateSize()` bytes at `target` and returns the end.
  std::uint8_t* WriteTo(std::uint8_t* target) const;
  [[nodiscard]] std::int32_t GetHashCode() const;

  [[nodiscard]] const google::protobuf::UnknownFieldSet& Set() const noexcept { return set_; }
  google::protobuf::UnknownFieldSet& MutableSet() noexcept { return set_; }

 private:
  google::protobuf::UnknownFieldSet set_;
};

}  // namespace Korvel::Sdk
