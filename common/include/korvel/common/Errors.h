#pragma once

#include <stdexcept>
#include <string>

namespace Korvel {

/// The error categories shared by every library. Each derives from the standard exception that
/// fits it, so callers may catch either the category or its standard base.

/// An argument the operation cannot take; `ParamName()` names it when the operation says which.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(const std::string& message, std::string param_name = {})
      : std::invalid_argument(message), param_name_(std::move(param_name)) {}
  [[nodiscard]] const std::string& ParamName() const noexcept { return param_name_; }

 private:
  std::string param_name_;
};

/// An argument that must not be none, named by `ParamName()`.
class ArgumentNullError : public ArgumentError {
 public:
  explicit ArgumentNullError(std::string param_name)
      : ArgumentError("Value cannot be null. (Parameter '" + param_name + "')", param_name) {}
};

/// A value read as a type it does not have.
class InvalidCastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A lookup by key that found nothing.
class KeyNotFoundError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

/// An operation a derived class was meant to provide and did not.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// A required object that is none, such as "NetChannel is null".
class NullReferenceError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// An operation called in a state that does not allow it.
class InvalidOperationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// Bytes or text from outside that cannot be decoded.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A general failure whose cause is kept as the nested exception (`std::throw_with_nested`).
class GeneralError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Korvel
