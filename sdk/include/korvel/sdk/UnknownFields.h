#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <google/protobuf/io/coded_stream.h>

#include "korvel/sdk/ByteString.h"

namespace Korvel::Sdk {

/// The fields of a decoded message that its schema does not define, kept with their numbers and
/// raw values so that a re-encoding gives them back.
///
/// Storage: the fields' bytes in arrival order, each field in its shortest encoding (no
/// redundant varint bytes in tags, values or lengths), and nothing per field. While the fields
/// of a frame that is being parsed follow one another in that form, they are a window into the
/// frame, which the set then keeps alive (see `detail::SharedFrame`); otherwise the set holds a
/// copy in a buffer of its own. Either way a set costs memory in proportion to its bytes.
///
/// Encoding order: one field number after another in the order the numbers were first met; under
/// one number its varints, then its 32-bit values, then its 64-bit values, then its
/// length-delimited values, then its groups, each kind in arrival order; the fields of a group by
/// the same rule. Equality compares number by number: the same numbers with the same values in
/// that same order under each number, whatever order the numbers arrived in (the hash agrees).
/// Fields that arrive in ascending number order (as encoders write them) are written, compared
/// and hashed straight from their bytes. Any other order is put right while writing (comparing and
/// hashing take a passing copy in order): with a table of the numbers when there are at most
/// 4096, else (and always inside groups) with a passing index of 8 bytes per run of fields of one
/// number and kind.
///
/// Thread safety: a plain value, used by one thread at a time.
class UnknownFields {
 public:
  UnknownFields() = default;
  UnknownFields(const UnknownFields& other) = default;
  UnknownFields& operator=(const UnknownFields& other) = default;

  /// Reads the value of the field whose `tag` was just read and keeps it. Throws
  /// `InvalidProtocolBufferError` for wire type 6 or 7, truncated input, a group not closed by its
  /// own end tag or nesting beyond the runtime's limit; a field that fails is not kept.
  /// Precondition: the field number is not 0 and the wire type is not end-group.
  static void MergeFieldFrom(std::unique_ptr<UnknownFields>& fields, std::uint32_t tag,
                             google::protobuf::io::CodedInputStream& input);

  /// Appends every value of `other` (none does nothing), creating `fields` when needed.
  static void MergeFrom(std::unique_ptr<UnknownFields>& fields, const UnknownFields* other);

  /// A copy, or none for none. A window into a frame stays one (the bytes are immutable).
  static std::unique_ptr<UnknownFields> Clone(const UnknownFields* fields) {
    return fields ? std::make_unique<UnknownFields>(*fields) : nullptr;
  }

  /// Equal: both none, or the same numbers with the same values in the same order per number
  /// (the order between numbers does not count; inside groups likewise).
  static bool Equals(const UnknownFields* a, const UnknownFields* b);

  [[nodiscard]] std::size_t CalculateSize() const noexcept { return Bytes().size(); }
  /// Writes exactly `CalculateSize()` bytes at `target` and returns the end.
  std::uint8_t* WriteTo(std::uint8_t* target) const;
  [[nodiscard]] std::int32_t GetHashCode() const;

  /// The kept bytes: every field in arrival order, each in its shortest encoding.
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const noexcept {
    if (!frame_.empty()) return {windowBegin_, windowEnd_};
    return own_;
  }
  /// The bytes this set holds beyond a frame that it shares (its own buffer's capacity).
  [[nodiscard]] std::size_t OwnedCapacity() const noexcept { return own_.capacity(); }

 private:
  void Read(std::uint32_t tag, google::protobuf::io::CodedInputStream& input);
  bool ExtendWindow(std::uint32_t tag, google::protobuf::io::CodedInputStream& input);
  void MoveToOwn();
  void NoteField(std::uint32_t tag, bool groupsSorted) noexcept;

  // A window [windowBegin_, windowEnd_) into `frame_` while `frame_` is not empty, else `own_`.
  ByteString frame_;
  const std::uint8_t* windowBegin_ = nullptr;
  const std::uint8_t* windowEnd_ = nullptr;
  std::vector<std::uint8_t> own_;
  // Number and kind of the last field kept, and whether the fields arrived in ascending order
  // of both, at the top level and inside every group.
  std::uint32_t lastKey_ = 0;
  bool sorted_ = true;
  bool groupsSorted_ = true;
};

}  // namespace Korvel::Sdk
