#pragma once

#include <cstddef>

namespace Shell {

/// Installs korvel-shell's report of a fatal signal: for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT
/// and SIGSYS, a handler that writes one line on standard error, naming the signal and the game
/// code the process ran (`Korvel::HotUpdate::Runtime::GameCodeNote`), and then lets the signal
/// end the process with its default action, so the exit status and the core dump are what they
/// would have been without it. The handler runs on an alternate stack, so a stack overflow is
/// reported too.
///
/// A signal that has a handler already (a sanitizer's) keeps it, and a ThreadSanitizer build,
/// whose runtime stands between the process and its signals, installs nothing: their own
/// reports stay as they are.
///
/// Call once, on the main thread, before anything else runs.
void InstallFatalSignalReport();

/// The report's line for `signal` into `buffer` (at most `capacity` bytes, cut short when longer,
/// ending in a line break when there is room for one); its length. `gameCode` is what
/// `Runtime::GameCodeNote` said, null before any module loaded. Async-signal-safe.
std::size_t FatalSignalLine(int signal, const char* gameCode, char* buffer, std::size_t capacity) noexcept;

}  // namespace Shell
