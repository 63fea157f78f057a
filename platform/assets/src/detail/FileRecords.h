#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Korvel::Assets::detail {

// The cache's record of its verified files: name → SHA-256 and size. A package can hold tens of
// thousands of files, so the records are kept without an allocation of their own: the names one
// after another in one buffer, the digests in binary, and an open-addressed table of positions.
// A name once recorded keeps its place (an erased record is marked gone), so the table never
// needs tombstones. Not thread-safe: the cache guards it.
class FileRecords {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // True when `name` is recorded with the SHA-256 `sha256Hex` (64 lowercase hex digits) and `size`.
  [[nodiscard]] bool Matches(std::string_view name, std::string_view sha256Hex, std::uint64_t size) const;
  // Records `name`; `sha256Hex` is 64 lowercase hex digits (anything else records no match).
  void Set(std::string_view name, std::string_view sha256Hex, std::uint64_t size);
  void Erase(std::string_view name);
  [[nodiscard]] std::size_t Size() const { return live_; }

  // Calls `visit(name, sha256Hex, size)` for each record.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.live) visit(NameOf(slot), HexOf(slot.digest), slot.size);
    }
  }

 private:
  struct Slot {
    std::uint64_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    bool live = false;
    Digest digest{};
    std::uint64_t size = 0;
  };

  [[nodiscard]] std::string_view NameOf(const Slot& slot) const {
    return std::string_view(names_).substr(slot.nameOffset, slot.nameLength);
  }
  [[nodiscard]] static std::string HexOf(const Digest& digest);
  [[nodiscard]] static bool ToDigest(std::string_view hex, Digest& digest);
  // The table position holding `name`, or the empty one where it would go.
  [[nodiscard]] std::size_t Probe(std::string_view name) const;
  void Grow();

  std::string names_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> table_;  // slot index + 1; 0 for an empty position
  std::size_t live_ = 0;
};

}  // namespace Korvel::Assets::detail
