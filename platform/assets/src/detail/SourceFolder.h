#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvel/common/FileDescriptor.h"

namespace Korvel::Assets::detail {

/// A package's source folder as the packer reads it: only what lies inside it. The folder is
/// opened once (the path may lead to it through links); below it nothing is reached through a
/// link, and a link found there is refused by name rather than followed, since it would publish
/// whatever it points to.
///
/// Thread safety: one thread at a time.
class SourceFolder {
 public:
  /// Opens the folder; throws `Korvel::ArgumentError` when `path` is not a folder.
  explicit SourceFolder(const std::filesystem::path& path);

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

  /// The names ('/'-separated, relative to the folder) of its regular files, sorted; entries whose
  /// name starts with '.' are skipped with everything below them, as are pipes, sockets and
  /// devices. Throws `Korvel::ArgumentError` naming the first link or unsuitable name.
  [[nodiscard]] std::vector<std::string> FileNames() const;

  /// The regular file `name` opened for reading beneath the folder, never through a link.
  /// Throws `Korvel::GeneralError` with the system's cause when it cannot be opened or is not a
  /// regular file (any more).
  [[nodiscard]] FileDescriptor Open(const std::string& name) const;

 private:
  void Collect(int folder, const std::string& prefix, std::vector<std::string>& names) const;

  std::filesystem::path path_;
  FileDescriptor fd_;
};

/// The SHA-256 (64 lowercase hex digits) and the size of what `file` holds from its current
/// offset to its end. Throws `Korvel::GeneralError` naming `name` when it cannot be read.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
[[nodiscard]] FileDigest DigestOf(int file, const std::string& name);

}  // namespace Korvel::Assets::detail
