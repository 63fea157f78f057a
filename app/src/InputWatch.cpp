/*
 * A background thread sleeps in poll and wakes the main thread when keys or a stop signal arrive.
 * Keys gather in a buffer under a mutex until TakeKeys empties it, while the signal number sits in
 * a process-wide variable until it is cleared. The first watch makes the signal pipe and installs
 * the handlers, which outlive it; each watch has its own control pipe to end its thread.
 */
#include "korvel/shell/InputWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include "korvel/engine/MainThread.h"

namespace Shell {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
// The write end of the pipe that carries a stop signal to the watching thread; -1 for none.
volatile std::sig_atomic_t g_signal_pipe = -1;
int g_signal_read = -1;

void OnStopSignal(int signal) {
  g_stop_signal = signal;
  const int fd = g_signal_pipe;
  if (fd < 0) return;
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(fd, "s", 1);  // a full pipe has a wake pending
  errno = saved;
}

void MakePipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

// Ends when a read finds the pipe empty, which needs the non-blocking end from MakePipe; a
// blocking one would hang here.
void Drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

InputWatch::InputWatch(int keys) : keys_(keys) {
  MakePipe(control_);
  if (g_signal_read < 0) {
    int signalPipe[2];
    MakePipe(signalPipe);
    g_signal_read = signalPipe[0];
    g_signal_pipe = signalPipe[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  thread_ = std::thread([this] { Watch(); });
}

InputWatch::~InputWatch() {
  // Watch polls without a timeout, so this byte is what lets join return; the pipe closes only
  // after that.
  [[maybe_unused]] const ssize_t written = ::write(control_[1], "q", 1);
  thread_.join();
  ::close(control_[0]);
  ::close(control_[1]);
}

std::string InputWatch::TakeKeys() {
  Korvel::MutexLock lock(mutex_);
  return std::exchange(typed_, std::string());
}

int InputWatch::StopSignal() { return g_stop_signal; }

void InputWatch::ClearStopSignal() { g_stop_signal = 0; }

void InputWatch::Watch() {
  bool watchKeys = keys_ >= 0;
  for (;;) {
    // poll ignores a negative descriptor, so an ended input cannot keep waking the loop.
    pollfd fds[3] = {{control_[0], POLLIN, 0}, {g_signal_read, POLLIN, 0}, {watchKeys ? keys_ : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      Drain(g_signal_read);
      Engine::MainThread::Wake();
    }
    if (fds[2].revents != 0) {
      char keys[64];
      const ssize_t got = ::read(keys_, keys, sizeof keys);
      if (got > 0) {
        Korvel::MutexLock lock(mutex_);
        typed_.append(keys, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        watchKeys = false;  // end of input: nothing more will be typed
        keysEnded_.store(true);
      }
      Engine::MainThread::Wake();
    }
  }
}

}  // namespace Shell
