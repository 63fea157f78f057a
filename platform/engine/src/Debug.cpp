/*
 * Turns log calls into a line on an echo stream and an event for log handlers. The logging calls
 * all end in Write, which echoes at once on the calling thread and then raises the event on the
 * main thread, posting it there when called from elsewhere. Exceptions are first flattened by
 * Describe into a headline and a list of nested causes, which DescribeException also returns as
 * text. While this code is loaded, unobserved task failures are logged the same way.
 */
#include "korvel/engine/Debug.h"

#include <cxxabi.h>

#include <iostream>
#include <typeinfo>

#include "korvel/common/Mutex.h"
#include "korvel/common/Task.h"
#include "korvel/engine/MainThread.h"

namespace Engine {

namespace {
Korvel::Mutex echo_mutex;
std::ostream* echo KORVEL_GUARDED_BY(echo_mutex) = &std::cerr;

// The demangler returns a buffer from malloc, so it is copied into a string and freed here; when
// demangling fails, the raw type name is used.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);  // NOLINT(cppcoreguidelines-no-malloc)
  return name;
}

// Walks the nested exceptions from the outside in. An A "x" that nests B "y" that nests C "z"
// gives first "A: x" and causes "caused by B: y", then "caused by C: z" on the next line.
void Describe(const std::exception& error, std::string& first, std::string& causes, int depth) {
  std::string line = TypeName(typeid(error)) + ": " + error.what();
  if (depth == 0) {
    first = line;
  } else {
    if (!causes.empty()) causes += '\n';
    causes += "caused by " + line;
  }
  try {
    // Does nothing when no exception is nested, which ends the recursion.
    std::rethrow_if_nested(error);
  } catch (const std::exception& nested) {
    Describe(nested, first, causes, depth + 1);
  } catch (...) {
    causes += "\ncaused by an unknown error";
  }
}
// A failing log hook must not turn a log line into an error of its caller, nor log again.
void RaiseSafely(const std::string& text, const std::string& stack, LogType type) {
  try {
    Debug::logMessageReceived.Raise(text, stack, type);
  } catch (const std::exception& error) {
    // Goes straight to the echo stream, since Write would raise the same event again.
    Korvel::MutexLock lock(echo_mutex);
    if (echo != nullptr) *echo << "[Exception] a log-message handler failed: " << error.what() << '\n';
  } catch (...) {
    Korvel::MutexLock lock(echo_mutex);
    if (echo != nullptr) *echo << "[Exception] a log-message handler failed\n";
  }
}

}  // namespace

std::string_view ToString(LogType type) noexcept {
  switch (type) {
    case LogType::Error:
      return "Error";
    case LogType::Assert:
      return "Assert";
    case LogType::Warning:
      return "Warning";
    case LogType::Log:
      return "Log";
    case LogType::Exception:
      return "Exception";
  }
  return "Log";
}

// Null turns the echo off. Only the pointer is kept, so the stream must outlive its use here.
void Debug::SetEcho(std::ostream* stream) {
  Korvel::MutexLock lock(echo_mutex);
  echo = stream;
}

void Debug::Write(LogType type, std::string_view message, std::string_view stackTrace) {
  {
    // Held for the echo alone and released before handlers run, so a handler may itself log or
    // change the echo.
    Korvel::MutexLock lock(echo_mutex);
    if (echo != nullptr) {
      *echo << '[' << ToString(type) << "] " << message << '\n';
      if (!stackTrace.empty()) *echo << stackTrace << '\n';
      echo->flush();
    }
  }
  // Owned copies, because a posted call can run after the caller's views have expired.
  std::string text(message);
  std::string stack(stackTrace);
  if (MainThread::IsMainThread()) {
    RaiseSafely(text, stack, type);
  } else {
    MainThread::Post([text = std::move(text), stack = std::move(stack), type] { RaiseSafely(text, stack, type); });
  }
}

void Debug::Log(std::string_view message) { Write(LogType::Log, message); }
void Debug::LogWarning(std::string_view message) { Write(LogType::Warning, message); }
void Debug::LogError(std::string_view message) { Write(LogType::Error, message); }
void Debug::LogAssertion(std::string_view message) { Write(LogType::Assert, message); }

void Debug::LogException(const std::exception& error) {
  std::string first;
  std::string causes;
  Describe(error, first, causes, 0);
  Write(LogType::Exception, first, causes);
}

void Debug::LogException(const std::exception_ptr& error) {
  // A null pointer must be stopped here, as rethrowing it is undefined.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    LogException(caught);
  } catch (...) {
    Write(LogType::Exception, "unknown error");
  }
}

namespace {

void LogUnobservedTaskFailure(const std::exception_ptr& error) { Debug::LogException(error); }

// A task that fails with nobody reading its failure is logged as an exception, as a failing
// callback is; the previous sink comes back before the log itself goes away.
struct TaskFailureLog {
  TaskFailureLog() : previous(Korvel::UnobservedTaskFailure::SetSink(&LogUnobservedTaskFailure)) {}
  ~TaskFailureLog() { Korvel::UnobservedTaskFailure::SetSink(previous); }
  TaskFailureLog(const TaskFailureLog&) = delete;
  TaskFailureLog& operator=(const TaskFailureLog&) = delete;
  Korvel::UnobservedTaskFailure::Sink previous;
};
const TaskFailureLog task_failure_log;

}  // namespace

std::string DescribeException(const std::exception_ptr& error, ExceptionDetail detail, std::string_view unknown) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    // Message detail leaves out the type name and the nested causes.
    if (detail == ExceptionDetail::Message) return caught.what();
    std::string first;
    std::string causes;
    Describe(caught, first, causes, 0);
    return causes.empty() ? first : first + "\n" + causes;
  } catch (...) {
    return std::string(unknown);
  }
}

}  // namespace Engine
