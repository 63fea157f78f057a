#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvel/common/Errors.h"

namespace Korvel {

/// The most a settings, scene or record file read with `ReadRegularFile` may hold.
inline constexpr std::size_t kMaxRegularFileBytes = 16 * 1024 * 1024;

namespace detail {

inline const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

}  // namespace detail

/// The whole content of the regular file at `path`, at most `maxBytes`.
///
/// The file is opened without blocking and read only when it is a regular file, so a FIFO,
/// device or folder in its place is refused at once instead of waited on (an open of a FIFO
/// waits for a writer, with no time limit, and no signal ends the wait). Throws `DecodingError`
/// naming the file (`what` says what it is, e.g. "device settings") and why it cannot be read.
inline std::string ReadRegularFile(const std::filesystem::path& path, std::string_view what,
                                   std::size_t maxBytes = kMaxRegularFileBytes) {
  auto refuse = [&](const std::string& why) {
    return DecodingError("cannot read the " + std::string(what) + " " + path.string() + ": " + why);
  };
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw refuse(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw refuse(std::string("it is ") + detail::KindOfFile(info.st_mode) + ", not a regular file");
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw refuse(std::strerror(errno));
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
      throw refuse("it is larger than " + std::to_string(maxBytes) + " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace Korvel
