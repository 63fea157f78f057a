#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace Korvel::Utf8 {

namespace detail {

// What a lead byte of 0x80 or more asks of the bytes after it: how many continue it, and the
// range the first of them must fall in (later ones are 0x80..0xBF). `need` 0: it starts nothing.
struct Lead {
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
};

inline Lead LeadOf(unsigned char b) noexcept {
  Lead lead;
  if (b >= 0xC2 && b <= 0xDF) {
    lead.need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.need = 2;
    if (b == 0xE0) lead.lower = 0xA0;  // no overlong forms
    if (b == 0xED) lead.upper = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.need = 3;
    if (b == 0xF0) lead.lower = 0x90;  // no overlong forms
    if (b == 0xF4) lead.upper = 0x8F;  // nothing above U+10FFFF
  }
  return lead;
}

// How many bytes from `i` on continue the sequence `lead` starts (at most `lead.need`).
inline std::size_t Continuation(const unsigned char* s, std::size_t n, std::size_t i, Lead lead) noexcept {
  std::size_t seen = 0;
  for (std::size_t j = i + 1; seen < lead.need && j < n && s[j] >= lead.lower && s[j] <= lead.upper; ++j) {
    lead.lower = 0x80;
    lead.upper = 0xBF;
    ++seen;
  }
  return seen;
}

}  // namespace detail

/// The length of the longest prefix of `bytes` that is well-formed UTF-8.
[[nodiscard]] inline std::size_t ValidPrefix(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Over ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const detail::Lead lead = detail::LeadOf(s[i]);
    if (lead.need == 0 || detail::Continuation(s, n, i, lead) != lead.need) return i;
    i += lead.need + 1;
  }
  return n;
}

/// Reads bytes as UTF-8 text, putting U+FFFD in place of each malformed sequence (each maximal
/// ill-formed subpart, as decoders of the web and of the class library do); never fails.
[[nodiscard]] inline std::string Lossy(std::string_view bytes) {
  const std::size_t valid = ValidPrefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out(bytes.substr(0, valid));
  out.reserve(n + 2);
  std::size_t i = valid;
  while (i < n) {
    if (s[i] < 0x80) {
      out += static_cast<char>(s[i]);
      ++i;
      continue;
    }
    const detail::Lead lead = detail::LeadOf(s[i]);
    const std::size_t seen = lead.need == 0 ? 0 : detail::Continuation(s, n, i, lead);
    if (lead.need != 0 && seen == lead.need) {
      out.append(bytes.substr(i, seen + 1));
    } else {
      out += "\xEF\xBF\xBD";  // the byte that broke the sequence is read again
    }
    i += seen + 1;
  }
  return out;
}

[[nodiscard]] inline std::string Lossy(std::span<const std::uint8_t> bytes) {
  return Lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

/// Whether `bytes` are well-formed UTF-8 throughout.
[[nodiscard]] inline bool IsValid(std::string_view bytes) noexcept { return ValidPrefix(bytes) == bytes.size(); }

/// `text` as `Lossy` reads it: well-formed text is handed back as it is, without a copy.
[[nodiscard]] inline std::string MakeValid(std::string text) {
  if (IsValid(text)) return text;
  return Lossy(text);
}

}  // namespace Korvel::Utf8
