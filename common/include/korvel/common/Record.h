#pragma once

// The field list of a record, in declaration order. Its JSON form is in korvel/common/Json.h.

#include <string_view>
#include <tuple>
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

}  // namespace Korvel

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
