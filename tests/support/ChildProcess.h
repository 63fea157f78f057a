#pragma once

// A child process for the tests that run our programs: its standard input is a pipe the test
// writes keys to, its standard output and error are collected into one text the test can wait
// on. Or all three are one pseudo-terminal, as when a user runs the program in a terminal (the
// terminal does not echo the keys, and writes each line break as "\r\n"). Resource limits
// (setrlimit) may be set for the child alone. Every wait is bounded; the destructor stops a child
// that is still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Korvel::Testing {

class ChildProcess {
 public:
  /// What the child's standard input, output and error are.
  enum class Io { Pipes, Terminal };

  /// Runs `argv` (its first word a path) with the test's environment plus `extraEnvironment`
  /// and, for the child only, each resource limit of `limits` (RLIMIT_NOFILE → 64, ...).
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment = {},
               Io io = Io::Pipes, const std::map<int, rlim_t>& limits = {}) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    std::string terminalName;
    if (io == Io::Terminal) {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      char name[128];
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
          ::ptsname_r(master, name, sizeof name) != 0) {
        throw std::runtime_error("no pseudo-terminal");
      }
      terminalName = name;
      input[1] = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
      output[0] = master;
    } else if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::string name = text.substr(0, text.find('='));
      if (extraEnvironment.count(name) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (io == Io::Terminal) {
        // A session of its own with the terminal as its controlling one, as a login shell gives.
        ::setsid();
        const int terminal = ::open(terminalName.c_str(), O_RDWR);
        if (terminal < 0) ::_exit(126);
        ::ioctl(terminal, TIOCSCTTY, 0);
        termios modes{};
        if (::tcgetattr(terminal, &modes) == 0) {
          modes.c_lflag &= static_cast<tcflag_t>(~ECHO);
          ::tcsetattr(terminal, TCSANOW, &modes);
        }
        input[0] = output[1] = terminal;
      }
      for (const auto& [resource, value] : limits) {
        const rlimit limit{value, value};
        if (::setrlimit(resource, &limit) != 0) ::_exit(126);
      }
      ::dup2(input[0], STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      ::dup2(output[1], STDERR_FILENO);
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    if (io == Io::Pipes) {
      ::close(input[0]);
      ::close(output[1]);
    }
    input_ = input[1];
    output_ = output[0];
    reader_ = std::thread([this] { ReadAll(); });
  }

  ~ChildProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      Reap(std::chrono::seconds(10));
    }
    CloseInput();
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) ::close(output_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }

  void Write(const std::string& text) {
    if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  /// Waits until the output holds `text` (after position `from`); true when it does.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return output_text_.find(text, from) != std::string::npos || ended_;
    }) && output_text_.find(text, from) != std::string::npos;
  }

  /// The first line of output, waiting at most `limit`.
  std::optional<std::string> FirstLine(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return output_text_.find('\n') != std::string::npos || ended_; });
    std::size_t end = output_text_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return output_text_.substr(0, end);
  }

  /// Waits for the child to exit; its exit status, or none when `limit` passed (it is then killed).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (!Reap(limit)) {
      ::kill(pid_, SIGKILL);
      Reap(std::chrono::seconds(10));
      return std::nullopt;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }

  void Terminate() { ::kill(pid_, SIGTERM); }
  void Interrupt() { ::kill(pid_, SIGINT); }

  [[nodiscard]] std::string Output() {
    std::lock_guard lock(mutex_);
    return output_text_;
  }

 private:
  void ReadAll() {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      std::lock_guard lock(mutex_);
      output_text_.append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  bool Reap(std::chrono::milliseconds limit) {
    if (status_) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int raw = 0;
      pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Bounded wait for the child's output to end, which happens when it exits.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return ended_; });
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_text_;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace Korvel::Testing
