#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace Korvel {

/// A file descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  [[nodiscard]] int Get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Opens `relative` beneath the folder `base` one component at a time, never following a link:
/// every folder on the way is opened with O_DIRECTORY | O_NOFOLLOW and the last component with
/// `flags` | O_NOFOLLOW | O_CLOEXEC (`mode` for O_CREAT). `relative` is '/'-separated; empty,
/// "." and ".." components fail with EINVAL, so the result always lies beneath `base`.
///
/// On failure the result is empty and errno tells why: ELOOP or ENOTDIR for a link on the way.
/// Thread safety: any thread.
inline FileDescriptor OpenBeneath(int base, std::string_view relative, int flags, mode_t mode = 0) {
  FileDescriptor folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  while (folder) {
    const std::size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    if (part.empty() || part == "." || part == "..") {
      errno = EINVAL;
      return {};
    }
    if (slash == std::string_view::npos) {
      return FileDescriptor(::openat(folder.Get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    }
    relative.remove_prefix(slash + 1);
    folder.Reset(::openat(folder.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return {};
}

}  // namespace Korvel
