#include "korvel/sdk/detail/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Korvel::Sdk::detail {

namespace {

template <class Float>
std::string Shortest(Float value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Both layouts carry the shortest digits that read back as `value`; the scientific one tells
  // how many there are and the decimal exponent, which pick the layout as "%g" would.
  char buffer[32];
  const char* const begin = buffer;
  const char* const end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* const e = std::find(begin, end, 'e');
  const char* const sign = e + 1;  // to_chars writes "e+05" or "e-05", with no terminating zero
  int exponent = 0;
  std::from_chars(*sign == '+' ? sign + 1 : sign, end, exponent);
  const int digits = static_cast<int>(std::count_if(begin, e, [](char c) { return c >= '0' && c <= '9'; }));
  if (exponent < -4 || exponent >= std::max(precision, digits)) return std::string(begin, end);
  char fixed[64];  // at most 17 digits, a sign, a point and four leading zeros come here
  const auto plain = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  return std::string(fixed, plain.ptr);
}

}  // namespace

std::string NumberText(double value) { return Shortest(value, 15); }
std::string NumberText(float value) { return Shortest(value, 6); }

}  // namespace Korvel::Sdk::detail
