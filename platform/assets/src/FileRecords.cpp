/*
 * Remembers a digest and size per file name in a compact hash table, so that a file can be checked
 * against its manifest values. The table holds slot numbers plus one, with 0 for empty; slots hold
 * the values, and the names lie end to end in one string. Erasing only marks a slot as not live,
 * which keeps probe chains whole and lets a later Set of that name reuse it.
 */
#include "detail/FileRecords.h"

#include <functional>

namespace Korvel::Assets::detail {
namespace {

// Uppercase digits are refused, so a digest has a single accepted spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// On false, `digest` may be partly written and must not be used.
bool FileRecords::ToDigest(std::string_view hex, Digest& digest) {
  if (hex.size() != digest.size() * 2) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::string FileRecords::HexOf(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

// Returns where the name is, or the empty place where it would go. The table must not be empty,
// its size must be a power of two for the mask to work, and one place must be free or the search
// for an unknown name would not end.
std::size_t FileRecords::Probe(std::string_view name) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(name)&mask;; at = (at + 1) & mask) {
    const std::uint32_t held = table_[at];
    if (held == 0 || NameOf(slots_[held - 1]) == name) return at;
  }
}

void FileRecords::Grow() {
  std::vector<std::uint32_t> old = std::move(table_);
  // Places depend on the table size, so each held number is probed again; the slots themselves do
  // not move.
  table_.assign(old.empty() ? 64 : old.size() * 2, 0);
  for (std::uint32_t held : old) {
    if (held != 0) table_[Probe(NameOf(slots_[held - 1]))] = held;
  }
}

bool FileRecords::Matches(std::string_view name, std::string_view sha256Hex, std::uint64_t size) const {
  if (table_.empty()) return false;
  const std::uint32_t held = table_[Probe(name)];
  if (held == 0) return false;
  const Slot& slot = slots_[held - 1];
  Digest digest;
  return slot.live && slot.size == size && ToDigest(sha256Hex, digest) && digest == slot.digest;
}

void FileRecords::Set(std::string_view name, std::string_view sha256Hex, std::uint64_t size) {
  Digest digest;
  if (!ToDigest(sha256Hex, digest)) {
    // A digest that cannot be read drops the old record, so the name no longer matches anything.
    Erase(name);
    return;
  }
  // At most half full, so that a probe ends soon.
  if ((slots_.size() + 1) * 2 > table_.size()) Grow();
  const std::size_t at = Probe(name);
  if (table_[at] == 0) {
    Slot slot;
    slot.nameOffset = names_.size();
    slot.nameLength = static_cast<std::uint32_t>(name.size());
    names_.append(name);
    slots_.push_back(slot);
    // Stored after the push, so the new size is the slot's index plus one.
    table_[at] = static_cast<std::uint32_t>(slots_.size());
  }
  Slot& slot = slots_[table_[at] - 1];
  if (!slot.live) ++live_;
  slot.live = true;
  slot.digest = digest;
  slot.size = size;
}

void FileRecords::Erase(std::string_view name) {
  if (table_.empty()) return;
  const std::uint32_t held = table_[Probe(name)];
  if (held == 0) return;
  Slot& slot = slots_[held - 1];
  if (slot.live) --live_;
  slot.live = false;
}

}  // namespace Korvel::Assets::detail
