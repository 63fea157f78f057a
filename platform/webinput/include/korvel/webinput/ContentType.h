#pragma once

namespace WebInput {

/// What kind of text a served input field takes; the package picks the browser's keyboard and
/// input mode from it. `Standard` is the package's default and the first value.
enum class ContentType {
  Standard = 0,
  Autocorrected,
  IntegerNumber,
  DecimalNumber,
  Alphanumeric,
  Name,
  EmailAddress,
  Password,
  Pin,
  Custom,
};

/// How a served input field treats line breaks. `SingleLine` is the package's default and the
/// first value.
enum class LineType {
  SingleLine = 0,
  MultiLineSubmit,
  MultiLineNewline,
};

}  // namespace WebInput
