#pragma once

#include <string>

namespace Korvel::Assets {

/// Where the package's files are fetched from: a main and a fallback address per file name.
/// Implemented by the application (the launcher's remote-services object).
///
/// Thread safety: called when a transfer is set up, on the owner's thread or on a downloader's
/// I/O thread, possibly at the same time: an implementation keeps no state it changes. What it
/// throws fails that one file: the downloader reports it as the file's error.
class IRemoteServices {
 public:
  virtual ~IRemoteServices() = default;
  /// The main address of `fileName`.
  virtual std::string GetRemoteMainURL(const std::string& fileName) = 0;
  /// The address tried when the main one fails.
  virtual std::string GetRemoteFallbackURL(const std::string& fileName) = 0;
};

}  // namespace Korvel::Assets
