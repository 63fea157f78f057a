#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "korvel/sdk/IMessage.h"
#include "korvel/sdk/detail/NumberText.h"

namespace Korvel::Sdk {

/// One value handed to the log sink: any value, with the text rule for it picked when it is made.
///
/// `DataText()` is the data text of the request and broadcast log lines, by the first rule that
/// matches: none ""; a text itself; a message its JSON text with defaults shown; int32 "[int] 5";
/// int64 "[long] 5"; bool "[bool] True"; `std::vector` of int32, int64, bool or `std::string`
/// "[intList] 1,2,3", "[longList] ...", "[boolList] True,False", "[stringList] a,b"; any other
/// range "[" + element texts joined by ",\n" + "]" (a message element its JSON text, none "",
/// anything else its plain text); anything else "". `PlainText()` is the value's plain text form,
/// which `SimpleGameConsole` writes: a text itself, numbers in decimal, bools True/False, messages
/// their JSON text, lists their items joined by ",", anything else "".
///
/// Thread safety: an immutable value.
class LogValue {
 public:
  enum class Kind : std::uint8_t {
    None,
    Text,
    Message,
    Int,
    Long,
    Bool,
    IntList,
    LongList,
    BoolList,
    StringList,
    Sequence,
    Other
  };

  /// None.
  LogValue() = default;
  LogValue(std::nullptr_t) {}  // NOLINT(runtime/explicit)

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, LogValue>) LogValue(const T& value) {  // NOLINT(runtime/explicit)
    Assign(value);
  }

  [[nodiscard]] Kind GetKind() const noexcept { return kind_; }
  [[nodiscard]] bool IsText() const noexcept { return kind_ == Kind::Text; }
  [[nodiscard]] const std::string& DataText() const noexcept { return dataText_; }
  [[nodiscard]] const std::string& PlainText() const noexcept { return plainText_; }

 private:
  template <class T>
  static constexpr bool IsTextType =
      std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

  template <class T>
  static std::string JoinItems(const std::vector<T>& items) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ',';
      first = false;
      if constexpr (std::is_same_v<T, bool>) {
        out += item ? "True" : "False";
      } else if constexpr (std::is_same_v<T, std::string>) {
        out += item;
      } else {
        out += std::to_string(item);
      }
    }
    return out;
  }

  // The plain text of one element of a sequence (rule 11).
  template <class T>
  static std::string ElementText(const T& element) {
    LogValue value(element);
    if (value.kind_ == Kind::Message) return value.dataText_;
    return value.plainText_;
  }

  void SetBoth(Kind kind, std::string data, std::string plain) {
    kind_ = kind;
    dataText_ = std::move(data);
    plainText_ = std::move(plain);
  }

  template <class T>
  void Assign(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, std::nullopt_t>) {
      kind_ = Kind::None;
    } else if constexpr (std::is_pointer_v<V> && IsTextType<V>) {
      // A text by pointer: none, or the text.
      if (value == nullptr) {
        kind_ = Kind::None;
      } else {
        std::string text(value);
        SetBoth(Kind::Text, text, text);
      }
    } else if constexpr (IsTextType<V>) {
      std::string text{std::string_view(value)};
      SetBoth(Kind::Text, text, text);
    } else if constexpr (Message<V>) {
      std::string json = JsonText(value, true);
      SetBoth(Kind::Message, json, json);
    } else if constexpr (requires {
                           typename V::element_type;
                           value.get();
                         } &&
                         !std::ranges::range<V>) {
      // Smart pointers: none, or the value they point to.
      if (value == nullptr) {
        kind_ = Kind::None;
      } else {
        Assign(*value);
      }
    } else if constexpr (requires {
                           typename V::value_type;
                           value.has_value();
                         } &&
                         !std::ranges::range<V>) {
      if (!value.has_value()) {
        kind_ = Kind::None;
      } else {
        Assign(*value);
      }
    } else if constexpr (std::is_same_v<V, bool>) {
      SetBoth(Kind::Bool, std::string("[bool] ") + (value ? "True" : "False"), value ? "True" : "False");
    } else if constexpr (std::is_same_v<V, std::int32_t>) {
      SetBoth(Kind::Int, "[int] " + std::to_string(value), std::to_string(value));
    } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, long long>) {
      SetBoth(Kind::Long, "[long] " + std::to_string(value), std::to_string(value));
    } else if constexpr (std::is_same_v<V, std::vector<std::int32_t>>) {
      auto items = JoinItems(value);
      SetBoth(Kind::IntList, "[intList] " + items, items);
    } else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) {
      auto items = JoinItems(value);
      SetBoth(Kind::LongList, "[longList] " + items, items);
    } else if constexpr (std::is_same_v<V, std::vector<bool>>) {
      auto items = JoinItems(value);
      SetBoth(Kind::BoolList, "[boolList] " + items, items);
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
      auto items = JoinItems(value);
      SetBoth(Kind::StringList, "[stringList] " + items, items);
    } else if constexpr (std::ranges::range<const V>) {
      std::string data = "[";
      std::string plain;
      bool first = true;
      for (const auto& element : value) {
        std::string text = ElementText(element);
        if (!first) {
          data += ",\n";
          plain += ',';
        }
        first = false;
        data += text;
        plain += text;
      }
      data += ']';
      SetBoth(Kind::Sequence, std::move(data), std::move(plain));
    } else if constexpr (std::is_arithmetic_v<V>) {
      // Other scalar types have no data text; their plain text is the number.
      if constexpr (std::is_same_v<V, float>) {
        SetBoth(Kind::Other, "", detail::NumberText(value));
      } else if constexpr (std::is_floating_point_v<V>) {
        SetBoth(Kind::Other, "", detail::NumberText(static_cast<double>(value)));
      } else {
        SetBoth(Kind::Other, "", std::to_string(static_cast<long long>(value)));
      }
    } else {
      kind_ = Kind::Other;
    }
  }

  Kind kind_ = Kind::None;
  std::string dataText_;
  std::string plainText_;
};

}  // namespace Korvel::Sdk
