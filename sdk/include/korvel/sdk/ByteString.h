#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/common/Errors.h"

namespace Korvel::Sdk {

/// An immutable byte string shared by its copies: the one type for payloads, texts on the wire
/// and encoded messages.
///
/// Up to 15 bytes live inside the object; longer strings live in one reference-counted heap
/// block, so copying never copies the bytes. A `Slice` of a longer string shares its block too:
/// a field parsed out of a received frame holds the frame's bytes instead of a copy (and keeps
/// the whole frame alive while it lives). A default-made `ByteString` is empty.
///
/// Thread safety: an immutable value; copies may be used and dropped on any thread.
class ByteString {
 public:
  static constexpr std::size_t kInlineCapacity = 15;

  ByteString() noexcept { small_size_ = 0; }
  ByteString(const ByteString& other) noexcept { CopyFromOther(other); }
  ByteString(ByteString&& other) noexcept {
    std::memcpy(storage_, other.storage_, sizeof storage_);
    small_size_ = other.small_size_;
    other.small_size_ = 0;
  }
  ByteString& operator=(const ByteString& other) noexcept {
    if (this != &other) {
      Release();
      CopyFromOther(other);
    }
    return *this;
  }
  ByteString& operator=(ByteString&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(storage_, other.storage_, sizeof storage_);
      small_size_ = other.small_size_;
      other.small_size_ = 0;
    }
    return *this;
  }
  ~ByteString() { Release(); }

  /// A byte string holding a copy of `size` bytes at `data`.
  static ByteString CopyFrom(const void* data, std::size_t size) {
    ByteString result;
    std::uint8_t* target = result.Allocate(size);
    if (size != 0) std::memcpy(target, data, size);
    return result;
  }
  static ByteString CopyFrom(std::string_view text) { return CopyFrom(text.data(), text.size()); }
  /// The bytes of a text given by pointer; none throws `ArgumentNullError("text")`.
  static ByteString CopyFrom(const char* text) {
    if (text == nullptr) throw Korvel::ArgumentNullError("text");
    return CopyFrom(std::string_view(text));
  }
  static ByteString CopyFrom(std::span<const std::uint8_t> bytes) { return CopyFrom(bytes.data(), bytes.size()); }
  static ByteString CopyFrom(std::initializer_list<std::uint8_t> bytes) {
    return CopyFrom(std::data(bytes), bytes.size());
  }

  /// A byte string of `size` bytes written by `fill(std::uint8_t* target)`, which must write
  /// exactly `size` bytes. One allocation at most; the encoders use it to write in place.
  template <class Fill>
  static ByteString Build(std::size_t size, Fill&& fill) {
    ByteString result;
    std::uint8_t* target = result.Allocate(size);
    fill(target);
    return result;
  }

  [[nodiscard]] const std::uint8_t* data() const noexcept {
    return IsHeap() ? HeapBlock()->bytes + HeapOffset() : storage_;
  }
  [[nodiscard]] std::size_t size() const noexcept { return IsHeap() ? HeapSize() : small_size_; }

  /// The `count` bytes from `offset` on (`offset + count <= size()`). A slice too long to live
  /// inside the object shares this string's block instead of copying; a slice that starts past
  /// 16 MiB into its block is copied.
  [[nodiscard]] ByteString Slice(std::size_t offset, std::size_t count) const {
    if (!IsHeap() || count <= kInlineCapacity) return CopyFrom(data() + offset, count);
    const std::size_t start = HeapOffset() + offset;
    if (start > kMaxSharedOffset) return CopyFrom(data() + offset, count);
    ByteString result;
    result.CopyFromOther(*this);
    result.SetHeapRange(start, count);
    return result;
  }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size(); }
  [[nodiscard]] std::uint8_t operator[](std::size_t index) const noexcept { return data()[index]; }

  [[nodiscard]] std::span<const std::uint8_t> Span() const noexcept { return {data(), size()}; }
  [[nodiscard]] std::string_view View() const noexcept { return {reinterpret_cast<const char*>(data()), size()}; }
  /// The bytes as a `std::string` (a copy); for a text field, its UTF-8 text.
  [[nodiscard]] std::string ToStdString() const { return std::string(View()); }
  [[nodiscard]] std::vector<std::uint8_t> ToVector() const { return {begin(), end()}; }

  friend bool operator==(const ByteString& a, const ByteString& b) noexcept { return a.View() == b.View(); }
  friend std::strong_ordering operator<=>(const ByteString& a, const ByteString& b) noexcept {
    return a.View() <=> b.View();
  }

 private:
  // A heap string keeps, in `storage_`: the block's address (8 bytes), its size (4 bytes) and
  // where it starts in the block (3 bytes), so that slices can share the block.
  struct Block {
    std::atomic<std::uint32_t> references;
    std::uint8_t bytes[1];
  };
  static constexpr std::uint8_t kHeapMark = 0xFF;
  static constexpr std::size_t kSizeAt = sizeof(Block*);
  static constexpr std::size_t kOffsetAt = kSizeAt + sizeof(std::uint32_t);
  static constexpr std::size_t kMaxSharedOffset = (std::size_t{1} << 24) - 1;
  static_assert(kOffsetAt + 3 == kInlineCapacity);

  [[nodiscard]] bool IsHeap() const noexcept { return small_size_ == kHeapMark; }
  [[nodiscard]] Block* HeapBlock() const noexcept {
    Block* block;
    std::memcpy(&block, storage_, sizeof block);
    return block;
  }
  [[nodiscard]] std::size_t HeapSize() const noexcept {
    std::uint32_t size;
    std::memcpy(&size, storage_ + kSizeAt, sizeof size);
    return size;
  }
  [[nodiscard]] std::size_t HeapOffset() const noexcept {
    return std::size_t{storage_[kOffsetAt]} | std::size_t{storage_[kOffsetAt + 1]} << 8 |
           std::size_t{storage_[kOffsetAt + 2]} << 16;
  }
  void SetHeapRange(std::size_t offset, std::size_t size) noexcept {
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(storage_ + kSizeAt, &size32, sizeof size32);
    storage_[kOffsetAt] = static_cast<std::uint8_t>(offset);
    storage_[kOffsetAt + 1] = static_cast<std::uint8_t>(offset >> 8);
    storage_[kOffsetAt + 2] = static_cast<std::uint8_t>(offset >> 16);
  }

  std::uint8_t* Allocate(std::size_t size) {
    if (size <= kInlineCapacity) {
      small_size_ = static_cast<std::uint8_t>(size);
      return storage_;
    }
    if (size > UINT32_MAX) throw std::bad_alloc();
    void* memory = ::operator new(offsetof(Block, bytes) + size);
    Block* block = new (memory) Block{{1}, {}};
    std::memcpy(storage_, &block, sizeof block);
    SetHeapRange(0, size);
    small_size_ = kHeapMark;
    return block->bytes;
  }

  void CopyFromOther(const ByteString& other) noexcept {
    std::memcpy(storage_, other.storage_, sizeof storage_);
    small_size_ = other.small_size_;
    if (IsHeap()) HeapBlock()->references.fetch_add(1, std::memory_order_relaxed);
  }

  void Release() noexcept {
    if (!IsHeap()) return;
    Block* block = HeapBlock();
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block->~Block();
      ::operator delete(block);
    }
    small_size_ = 0;
  }

  std::uint8_t storage_[kInlineCapacity]{};
  std::uint8_t small_size_;
};

static_assert(sizeof(ByteString) == 16);

}  // namespace Korvel::Sdk
