#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Korvel {

/// Creates `path` and each missing folder above it with mode 0700, so that what the device keeps
/// (preferences, the content cache) is readable by this user only, whatever the caller's umask.
/// Folders that exist already are left as they are. Returns the first failure, or no error.
///
/// Thread safety: any thread; two threads creating the same folders both succeed.
inline std::error_code CreatePrivateFolders(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  std::filesystem::path walked;
  for (const std::filesystem::path& part : path.lexically_normal()) {
    walked /= part;
    if (part.empty() || part == walked.root_path()) continue;
    if (::mkdir(walked.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error == EEXIST && ::stat(walked.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
  }
  return {};
}

}  // namespace Korvel
