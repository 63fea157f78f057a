#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

namespace Console {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

/// Stands in for the log facade's pluggable sink: where the facade writes. Called on any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  /// Called on the logging thread with the formatted line.
  virtual void Write(LogLevel level, const std::string& message) = 0;
};

/// A sink that writes to the engine's log (information, warning, error; fatal as error).
/// Thread: any thread.
class EngineLogSink final : public LogSink {
 public:
  void Write(LogLevel level, const std::string& message) override;
};

/// Stands in for the game framework's levelled log facade. Each call takes a format text with positional
/// fields ("{0}") and arguments of any type (numbers, texts, errors, anything streamable;
/// others show their type). Debug lines are never written; the other levels are written only
/// while a sink is installed, and nothing installs one by default.
///
/// Thread: every member may be called from any thread.
class Log {
 public:
  static void SetSink(std::shared_ptr<LogSink> sink);
  [[nodiscard]] static std::shared_ptr<LogSink> sink();

  template <class... Args>
  static void Debug(std::string_view format, const Args&... args) {
    (void)format;
    ((void)args, ...);
  }
  template <class... Args>
  static void Info(std::string_view format, const Args&... args) {
    Write(LogLevel::Info, format, args...);
  }
  template <class... Args>
  static void Warning(std::string_view format, const Args&... args) {
    Write(LogLevel::Warning, format, args...);
  }
  template <class... Args>
  static void Error(std::string_view format, const Args&... args) {
    Write(LogLevel::Error, format, args...);
  }
  template <class... Args>
  static void Fatal(std::string_view format, const Args&... args) {
    Write(LogLevel::Fatal, format, args...);
  }

  /// The text of one argument as a log line shows it.
  template <class T>
  static std::string Text(const T& value) {
    if constexpr (std::is_base_of_v<std::exception, T>) {
      return value.what();
    } else if constexpr (std::is_same_v<T, std::exception_ptr>) {
      return DescribeError(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      return value ? "True" : "False";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(value));
    } else if constexpr (fmt::is_formattable<T>::value) {
      return fmt::format("{}", value);
    } else {
      return typeid(T).name();
    }
  }

 private:
  template <class... Args>
  static void Write(LogLevel level, std::string_view format, const Args&... args) {
    auto target = sink();
    if (!target) return;  // nothing is formatted without a sink
    target->Write(level, Format(format, {Text(args)...}));
  }
  static std::string Format(std::string_view format, const std::vector<std::string>& args);
  static std::string DescribeError(const std::exception_ptr& error);
};

}  // namespace Console
