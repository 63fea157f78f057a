#pragma once

#include <exception>
#include <ostream>
#include <string>
#include <string_view>

#include "korvel/common/Event.h"

namespace Engine {

/// The kinds of log line, with the values the log-message event carries.
enum class LogType : int { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

/// The text name of a log type ("Error", "Assert", "Warning", "Log", "Exception").
std::string_view ToString(LogType type) noexcept;

/// Stands in for the engine's log: information, warning and error lines, plus assertions and
/// exceptions, and its log-message event.
///
/// Each line is written to the echo stream (standard error by default; none switches it off)
/// and raised as `Debug::logMessageReceived` (message, stack text, type). The event is raised on
/// the main thread: a line logged on another thread is raised there in the next frame.
///
/// Thread: every member may be called from any thread.
class Debug {
 public:
  static void Log(std::string_view message);
  static void LogWarning(std::string_view message);
  static void LogError(std::string_view message);
  static void LogAssertion(std::string_view message);
  /// Logs an exception: its type and message, its nested causes as the stack text.
  static void LogException(const std::exception_ptr& error);
  static void LogException(const std::exception& error);
  static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

  /// Where lines are echoed as text; null for nowhere. Default: standard error.
  static void SetEcho(std::ostream* stream);

  /// message, stack text, type.
  static inline Korvel::Event<const std::string&, const std::string&, LogType> logMessageReceived;
};

/// How much of an exception `DescribeException` tells.
enum class ExceptionDetail {
  Full,     ///< "<type>: <message>", its nested causes on later lines ("caused by <type>: <message>")
  Message,  ///< its message alone
};

/// A text form of an exception for log lines and reports; `unknown` for one that is no
/// `std::exception`, nothing for none.
std::string DescribeException(const std::exception_ptr& error, ExceptionDetail detail = ExceptionDetail::Full,
                              std::string_view unknown = "unknown error");

}  // namespace Engine
