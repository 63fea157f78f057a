/*
 * Routes log lines to one process-wide sink held in an atomic shared pointer, so a writing thread
 * keeps its sink alive while another thread replaces it.
 */
#include "korvel/console/Log.h"

#include <fmt/args.h>

#include <atomic>

#include "korvel/engine/Debug.h"

namespace Console {

namespace {
// Built on first use, so static initialisers in other source files can already install a sink or
// log.
std::atomic<std::shared_ptr<LogSink>>& Sink() {
  static std::atomic<std::shared_ptr<LogSink>> sink;
  return sink;
}
}  // namespace

void Log::SetSink(std::shared_ptr<LogSink> sink) { Sink().store(std::move(sink), std::memory_order_release); }

std::shared_ptr<LogSink> Log::sink() { return Sink().load(std::memory_order_acquire); }

std::string Log::Format(std::string_view format, const std::vector<std::string>& args) {
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  // Arguments arrive as text, so a numeric spec fails and takes the fallback: "{0:d}" with 5 is
  // written as "{0:d} 5".
  for (const auto& arg : args) store.push_back(arg);
  try {
    return fmt::vformat(format, store);
  } catch (const fmt::format_error&) {
    // A malformed format text is written as it stands, followed by its arguments.
    std::string line(format);
    for (const auto& arg : args) line += " " + arg;
    return line;
  }
}

std::string Log::DescribeError(const std::exception_ptr& error) { return Engine::DescribeException(error); }

void EngineLogSink::Write(LogLevel level, const std::string& message) {
  switch (level) {
    case LogLevel::Debug:
    case LogLevel::Info:
      Engine::Debug::Log(message);
      break;
    case LogLevel::Warning:
      Engine::Debug::LogWarning(message);
      break;
    case LogLevel::Error:
    case LogLevel::Fatal:
      Engine::Debug::LogError(message);
      break;
  }
}

}  // namespace Console
