#pragma once

// The one way in to JSON: the library itself, and the JSON form of every record (`KORVEL_RECORD`)
// and of optional values. Include this header, never the library's own, so that every
// translation unit sees the same mappings whatever it includes first.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/common/Record.h"

namespace Korvel {

namespace detail {

/// Reads one field's value. A JSON integer must fit an integer field: nlohmann's own conversion
/// would wrap it silently (4294967496 into a 32-bit field reads as 200).
template <class Json, class T>
void ReadFieldValue(const Json& in, T& value) {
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

}  // namespace detail

}  // namespace Korvel

// JSON for every record: each field under its name, none as null; reading keeps the default of a
// field that is absent or null. With `nlohmann::ordered_json` the fields keep declaration order,
// which is what goes on the wire.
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
      if (it != in.end() && !it->is_null()) Korvel::detail::ReadFieldValue(*it, value);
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
      if constexpr (std::is_integral_v<T>) {
        T read{};
        Korvel::detail::ReadFieldValue(in, read);
        value = read;
      } else {
        value = in.template get<T>();
      }
    }
  }
};
}  // namespace nlohmann

