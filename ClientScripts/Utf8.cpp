#include "korvel/client/Utf8.h"

namespace Korvel::Runtime {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}

std::string Utf8Lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;  // a continuation byte or a byte that never starts a sequence
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool ok = true;
    for (; taken <= need; ++taken) {
      if (i + taken >= bytes.size()) {
        ok = false;
        break;
      }
      const std::uint8_t next = bytes[i + taken];
      if (next < low || next > high) {
        ok = false;
        break;
      }
      low = 0x80;
      high = 0xBF;
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), need + 1);
      i += need + 1;
    } else {
      // The maximal ill-formed subpart becomes one replacement; the byte that broke it is read again.
      out += kReplacement;
      i += taken;
    }
  }
  return out;
}

std::string Utf8Lossy(std::string_view bytes) {
  return Utf8Lossy(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace Korvel::Runtime
