#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Korvel {

/// One field of a record: its name as written in the record's JSON and a pointer to the member.
template <class Record, class Value>
struct RecordField {
  std::string_view name;
  Value Record::*member;
};

template <class Record, class Value>
RecordField(std::string_view, Value Record::*) -> RecordField<Record, Value>;

/// True for a type declared with `KORVEL_RECORD`.
template <class T>
concept Record = requires { T::KorvelFields(); };

/// Calls `visit(name, value)` for each field of `record`, in declaration order.
template <Record R, class Visit>
void ForEachField(R& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, record.*(field.member)), ...); }, R::KorvelFields());
}

template <Record R, class Visit>
void ForEachField(const R& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, record.*(field.member)), ...); }, R::KorvelFields());
}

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

#define KORVEL_RECORD_FIELD_(Type, field) ::Korvel::RecordField{#field, &Type::field}

#define KORVEL_RECORD_EXPAND_(x) x
#define KORVEL_RECORD_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, NAME, ...) NAME
#define KORVEL_RECORD_1_(T, a) KORVEL_RECORD_FIELD_(T, a)
#define KORVEL_RECORD_2_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_1_(T, __VA_ARGS__))
#define KORVEL_RECORD_3_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_2_(T, __VA_ARGS__))
#define KORVEL_RECORD_4_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_3_(T, __VA_ARGS__))
#define KORVEL_RECORD_5_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_4_(T, __VA_ARGS__))
#define KORVEL_RECORD_6_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_5_(T, __VA_ARGS__))
#define KORVEL_RECORD_7_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_6_(T, __VA_ARGS__))
#define KORVEL_RECORD_8_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_7_(T, __VA_ARGS__))
#define KORVEL_RECORD_9_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_8_(T, __VA_ARGS__))
#define KORVEL_RECORD_10_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_9_(T, __VA_ARGS__))
#define KORVEL_RECORD_11_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_10_(T, __VA_ARGS__))
#define KORVEL_RECORD_12_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_11_(T, __VA_ARGS__))
#define KORVEL_RECORD_13_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_12_(T, __VA_ARGS__))
#define KORVEL_RECORD_14_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_13_(T, __VA_ARGS__))
#define KORVEL_RECORD_15_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_14_(T, __VA_ARGS__))
#define KORVEL_RECORD_16_(T, a, ...) KORVEL_RECORD_FIELD_(T, a), KORVEL_RECORD_EXPAND_(KORVEL_RECORD_15_(T, __VA_ARGS__))

/// Declares the fields of a record, in declaration order, inside its definition:
///
///     struct GetVersionData {
///       int type = 1;
///       std::string sign;
///       KORVEL_RECORD(GetVersionData, type, sign)
///     };
///
/// The list serves both the JSON form and anything that walks the fields (such as a signed token).
#define KORVEL_RECORD(Type, ...)                                                                                   \
  static constexpr auto KorvelFields() {                                                                          \
    return std::make_tuple(KORVEL_RECORD_EXPAND_(KORVEL_RECORD_PICK_(                                            \
        __VA_ARGS__, KORVEL_RECORD_16_, KORVEL_RECORD_15_, KORVEL_RECORD_14_, KORVEL_RECORD_13_, KORVEL_RECORD_12_, \
        KORVEL_RECORD_11_, KORVEL_RECORD_10_, KORVEL_RECORD_9_, KORVEL_RECORD_8_, KORVEL_RECORD_7_,                 \
        KORVEL_RECORD_6_, KORVEL_RECORD_5_, KORVEL_RECORD_4_, KORVEL_RECORD_3_, KORVEL_RECORD_2_,                   \
        KORVEL_RECORD_1_)(Type, __VA_ARGS__)));                                                                    \
  }
