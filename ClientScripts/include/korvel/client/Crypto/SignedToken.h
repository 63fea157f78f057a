#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/common/Record.h"

namespace Korvel::Cipher {

namespace detail {

inline void AppendValueText(std::string& out, const std::string& value) { out += value; }
inline void AppendValueText(std::string& out, std::string_view value) { out += value; }
inline void AppendValueText(std::string& out, const char* value) {
  if (value != nullptr) out += value;
}
inline void AppendValueText(std::string& out, bool value) { out += value ? "True" : "False"; }

template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char>)
void AppendValueText(std::string& out, Integer value) {
  out += std::to_string(value);
}

template <class T>
void AppendValueText(std::string& out, const std::optional<T>& value) {
  if (value) AppendValueText(out, *value);
}

}  // namespace detail

/// The text a signed token encrypts: for each field of `T` except "sign", in declaration order,
/// name "=" value-text "&"; then "timestamp=" and `unixMillis` in decimal. Nothing is escaped.
///
/// Value text: none (an empty optional) is empty, integers in decimal, booleans "True"/"False",
/// text as it is. Fields of other kinds do not compile.
template <Record T>
std::string SignedTokenText(const T& record, std::int64_t unixMillis) {
  std::string text;
  ForEachField(record, [&](std::string_view name, const auto& value) {
    if (name == "sign") return;
    text += name;
    text += '=';
    detail::AppendValueText(text, value);
    text += '&';
  });
  text += "timestamp=";
  text += std::to_string(unixMillis);
  return text;
}

}  // namespace Korvel::Cipher
