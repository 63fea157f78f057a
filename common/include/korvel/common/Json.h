#pragma once

// The one way in to JSON: the library itself, the JSON form of every record (`KORVEL_RECORD`) and
// of optional values, and the bounded reading of JSON from outside (`ParseJson`). Include this
// header, never the library's own, so that every translation unit sees the same mappings whatever
// it includes first.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvel/common/Record.h"

namespace Korvel {

/// How deep JSON read from outside may nest: arrays and objects inside one another, the outermost
/// counting 1. Copying, comparing, writing and walking a document recurse once per level, so a
/// deeper one could exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

/// The offset of the first '[' or '{' of `text` that opens a level deeper than `maxDepth`, or
/// none. Brackets inside strings do not count. For text that is JSON this is exactly the nesting
/// the library's parser would build; for other text it is a bound, not a verdict.
inline std::optional<std::size_t> FindJsonNestingBeyond(std::string_view text, std::size_t maxDepth) noexcept {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return at;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

/// Parses JSON text that comes from outside: a server's reply, a device file, a content package's
/// scene, a deployment file. Text nested deeper than `maxDepth` is refused before any of it is
/// parsed, with the library's `parse_error` at the bracket that goes too deep; every other failure
/// is the library's own (`parse_error`, `out_of_range` for a number beyond a double). Every read
/// of outside JSON goes through here or `ParseJsonOrDiscarded`.
template <class Json = nlohmann::json>
Json ParseJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  if (const std::optional<std::size_t> at = FindJsonNestingBeyond(text, maxDepth)) {
    // The library counts the byte it stopped at from 1.
    throw Json::parse_error::create(101, *at + 1,
                                    "syntax error while parsing value - nested more than " +
                                        std::to_string(maxDepth) + " levels deep",
                                    nullptr);
  }
  return Json::parse(text.begin(), text.end());
}

/// As `ParseJson`, but text that is not JSON, or nests too deep, gives a discarded value
/// (`is_discarded()`) instead of an error.
template <class Json = nlohmann::json>
Json ParseJsonOrDiscarded(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  if (FindJsonNestingBeyond(text, maxDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

/// The text a text member reads from `value`: a string's content, a number's JSON text, or a
/// boolean as "True" or "False", as the usual JSON serializer converts them (0 reads as "0", true
/// as "True"). Anything else is the library's `type_error`.
template <class Json>
std::string TextOfJson(const Json& value) {
  if (value.is_string()) return value.template get_ref<const typename Json::string_t&>();
  if (value.is_boolean()) return value.template get<bool>() ? "True" : "False";
  if (value.is_number()) return value.dump();
  throw Json::type_error::create(302, std::string("type must be string, but is ") + value.type_name(), &value);
}

/// A short description of `value` for an error text that quotes nothing it was sent: a number or
/// a literal as its JSON text, a string, an array or an object by its kind and size only.
template <class Json>
std::string DescribeJson(const Json& value) {
  const auto counted = [](std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  if (value.is_string()) return "a string of " + counted(value.template get_ref<const typename Json::string_t&>().size(), "byte", "bytes");
  if (value.is_array()) return "an array of " + counted(value.size(), "element", "elements");
  if (value.is_object()) return "an object of " + counted(value.size(), "member", "members");
  if (value.is_number()) return "the number " + value.dump();
  if (value.is_boolean() || value.is_null()) return value.dump();
  return value.type_name();
}

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

/// Reads one field's value. A text field takes a string's content, or reads a number or
/// a boolean as the usual JSON serializer converts them (`TextOfJson`). A JSON integer must fit an
/// integer field: nlohmann's own conversion would wrap it silently (4294967496 into a 32-bit
/// field reads as 200).
template <class Json, class T>
void ReadFieldValue(const Json& in, T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    value = TextOfJson(in);
  } else if constexpr (kIsOptional<T>) {
    if (in.is_null()) {
      value.reset();
    } else if constexpr (std::is_default_constructible_v<typename T::value_type>) {
      typename T::value_type read{};
      ReadFieldValue(in, read);
      value = std::move(read);
    } else {
      in.get_to(value);
    }
  } else {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      bool fits = true;
      if (in.is_number_unsigned()) {
        fits = in.template get<std::uint64_t>() <= kMax;
      } else if (in.is_number_integer()) {
        const auto number = in.template get<std::int64_t>();
        fits = number < 0 ? std::is_signed_v<T> && number >= static_cast<std::int64_t>(std::numeric_limits<T>::min())
                          : static_cast<std::uint64_t>(number) <= kMax;
      }
      if (!fits) throw Json::out_of_range::create(406, "number " + in.dump() + " does not fit the field", &in);
    }
    in.get_to(value);
  }
}

/// True when `R` names `field` with `KORVEL_RECORD_UNREAD`.
template <class R>
constexpr bool IsUnreadField(std::string_view field) {
  if constexpr (requires { R::KorvelUnreadFields; }) {
    for (std::string_view unread : R::KorvelUnreadFields) {
      if (unread == field) return true;
    }
  }
  return false;
}

}  // namespace detail

}  // namespace Korvel

// JSON for every record: each field under its name, none as null; reading keeps the default of a
// field that is absent or null, and of an unread one (`KORVEL_RECORD_UNREAD`) whose value does not
// fit. With `nlohmann::ordered_json` the fields keep declaration order, which is what goes on the
// wire.
namespace nlohmann {
template <Korvel::Record R>
struct adl_serializer<R> {
  template <class Json>
  static void to_json(Json& out, const R& record) {
    out = Json::object();
    Korvel::ForEachField(record, [&](std::string_view name, const auto& value) { out[std::string(name)] = value; });
  }
  template <class Json>
  static void from_json(const Json& in, R& record) {
    Korvel::ForEachField(record, [&](std::string_view name, auto& value) {
      auto it = in.find(name);
      if (it == in.end() || it->is_null()) return;
      if (!Korvel::detail::IsUnreadField<R>(name)) {
        Korvel::detail::ReadFieldValue(*it, value);
        return;
      }
      try {
        auto read = value;
        Korvel::detail::ReadFieldValue(*it, read);
        value = std::move(read);
      } catch (const typename Json::exception&) {
        // Never read, so it cannot fail the record: the field keeps its default.
      }
    });
  }
};

template <class T>
struct adl_serializer<std::optional<T>> {
  template <class Json>
  static void to_json(Json& out, const std::optional<T>& value) {
    if (value) {
      out = *value;
    } else {
      out = nullptr;
    }
  }
  template <class Json>
  static void from_json(const Json& in, std::optional<T>& value) {
    if (in.is_null()) {
      value.reset();
    } else {
      if constexpr ((std::is_integral_v<T> || std::is_same_v<T, std::string>)) {
        T read{};
        Korvel::detail::ReadFieldValue(in, read);
        value = std::move(read);
      } else {
        value = in.template get<T>();
      }
    }
  }
};
}  // namespace nlohmann

/// Names the members of a record that this side never reads, inside its definition after
/// `KORVEL_RECORD`: such a member still reads when it can (a number in a text field as its JSON
/// text), but what it holds can never fail the record; a value it cannot take leaves its default.
///
///     KORVEL_RECORD(StatuCodeData, code, message, data)
///     KORVEL_RECORD_UNREAD("message")
#define KORVEL_RECORD_UNREAD(...) static constexpr std::string_view KorvelUnreadFields[] = {__VA_ARGS__};

