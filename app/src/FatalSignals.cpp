#include "korvel/shell/FatalSignals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "korvel/hotupdate/Runtime.h"

#if defined(__SANITIZE_THREAD__)
#define KORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEL_THREAD_SANITIZER 1
#endif
#endif

namespace Shell {
namespace {

struct FatalSignal {
  int number;
  const char* name;
  const char* meaning;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "arithmetic fault"},
    {SIGABRT, "SIGABRT", "aborted"},
    {SIGSYS, "SIGSYS", "bad system call"},
};

// Appends to a fixed buffer, dropping what does not fit. Async-signal-safe.
class LineWriter {
 public:
  LineWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Add(const char* text) {
    while (*text != '\0' && length_ < capacity_) buffer_[length_++] = *text++;
  }
  void AddNumber(int value) {
    char digits[16];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Add("-");
    while (count > 0 && length_ < capacity_) buffer_[length_++] = digits[--count];
  }
  // Ends the line, in place of its last byte when the buffer is full.
  std::size_t EndLine() {
    if (capacity_ == 0) return 0;
    if (length_ == capacity_) --length_;
    buffer_[length_++] = '\n';
    return length_;
  }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

void ReportAndEnd(int signal, siginfo_t*, void*) {
  const int savedErrno = errno;
  char line[512];
  const std::size_t length = FatalSignalLine(signal, Korvel::HotUpdate::Runtime::GameCodeNote(), line, sizeof line);
  for (std::size_t written = 0; written < length;) {
    const ssize_t step = ::write(STDERR_FILENO, line + written, length - written);
    if (step <= 0) {
      if (step < 0 && errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(step);
  }
  // SA_RESETHAND put the default action back. Raised again, the signal stays pending while this
  // handler runs and ends the process as soon as it returns, with the signal's own status (and
  // core); a fault that returned unraised would come back at its instruction all the same.
  ::raise(signal);
  errno = savedErrno;
}

// The handler's own stack: a fault from a stack overflow has none left on the faulting thread.
alignas(16) char g_alternateStack[64 * 1024];

}  // namespace

std::size_t FatalSignalLine(int signal, const char* gameCode, char* buffer, std::size_t capacity) noexcept {
  LineWriter line(buffer, capacity);
  line.Add("korvel-shell: fatal signal ");
  const FatalSignal* known = nullptr;
  for (const FatalSignal& each : kFatalSignals) {
    if (each.number == signal) known = &each;
  }
  if (known != nullptr) {
    line.Add(known->name);
    line.Add(" (");
    line.Add(known->meaning);
    line.Add(")");
  } else {
    line.AddNumber(signal);
  }
  if (gameCode != nullptr) {
    line.Add(" while game code was running (");
    line.Add(gameCode);
    line.Add(")");
  } else {
    line.Add(" before any game code was loaded");
  }
  return line.EndLine();
}

void InstallFatalSignalReport() {
#if !defined(KORVEL_THREAD_SANITIZER)
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = g_alternateStack;
    own.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&own, nullptr);
  }
  for (const FatalSignal& each : kFatalSignals) {
    struct sigaction existing {};
    if (::sigaction(each.number, nullptr, &existing) != 0) continue;
    const bool defaultAction = (existing.sa_flags & SA_SIGINFO) == 0 && existing.sa_handler == SIG_DFL;
    if (!defaultAction) continue;  // someone else's report, a sanitizer's: it stays
    struct sigaction report {};
    report.sa_sigaction = ReportAndEnd;
    report.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&report.sa_mask);
    ::sigaction(each.number, &report, nullptr);
  }
#endif
}

}  // namespace Shell
