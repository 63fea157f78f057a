#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Service.h"
#include "korvel/devserver/ConnectionLimits.h"

namespace Korvel::DevServer {

/// A fault the content server plays for a file, so tests can drive the client's error roads.
enum class ContentFault {
  None,
  Missing,             ///< 404 Not Found
  ServiceUnavailable,  ///< 503 Service Unavailable
  Stall,               ///< headers and half the body, then nothing until released or stopped
  Corrupt,             ///< the full length, with one byte changed
  Truncate,            ///< the full length announced, half sent, then the connection closes
  Trickle,             ///< the full length announced, sent one byte every 20 ms
};

/// Which of the two base URLs a fault applies to.
enum class Site { Main, Fallback, Both };

/// Transfer figures, measured on the server side.
struct ContentStats {
  int activeTransfers = 0;  ///< file responses in progress now (stalled ones included)
  int peakTransfers = 0;    ///< the most ever in progress at once since the last reset
  std::uint64_t requests = 0;
  std::uint64_t bytesSent = 0;
};

/// Serves a content folder over HTTP/1.1 at two base URLs, a main and a fallback one, each on
/// its own 127.0.0.1 port ("http://127.0.0.1:<port>" + "/" + file name; a query string is
/// ignored). Bodies are streamed in 64 KiB pieces, so large files cost no memory.
///
/// A name is served only as a regular file inside the root: it is opened beneath the root one
/// folder at a time without following links, so a link planted in the folder (to a file or a
/// folder, inside or outside) answers 404, as do folders, pipes and devices. Each port keeps to
/// `Options::limits`.
///
/// Tests switch faults per file (`SetFault`) and for signatures (`SetBadSignature`), read the
/// concurrent-transfer figures (`Stats`), either in process or, for a separate
/// `korvel-devserver` process, over HTTP on either port:
///   GET  /_devserver/stats                 -> {"active":..,"peak":..,"requests":..,"bytes":..}
///   POST /_devserver/fault?file=NAME&kind=missing|503|stall|corrupt|truncate|trickle|none[&where=main|fallback|both][&count=N]
///   POST /_devserver/bad-signature?on=1|0
///   POST /_devserver/reset                 -> clears faults and figures, releases stalls
///
/// Thread safety: every member may be called from any thread.
class ContentServer final : public IService {
 public:
  struct Options {
    /// The folder served; it must exist when the server starts.
    std::filesystem::path root;
    std::uint16_t mainPort = 0;      ///< 0: an ephemeral port
    std::uint16_t fallbackPort = 0;  ///< 0: an ephemeral port
    int threads = 2;
    ConnectionLimits limits;
  };

  explicit ContentServer(Options options);
  ~ContentServer() override;

  /// Opens the root and binds both ports; throws std::system_error when the root is not a
  /// folder or a port cannot be bound.
  void Start() override;
  void Stop() override;
  /// {"content_main", port}, {"content_fallback", port}.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint16_t>> Ports() const override;

  [[nodiscard]] std::uint16_t MainPort() const;
  [[nodiscard]] std::uint16_t FallbackPort() const;
  [[nodiscard]] std::string MainBaseUrl() const;
  [[nodiscard]] std::string FallbackBaseUrl() const;

  /// Plays `fault` for requests of `fileName` at `where`: the next `count` of them, or all when
  /// `count` is negative. `ContentFault::None` removes the file's fault.
  void SetFault(const std::string& fileName, ContentFault fault, Site where = Site::Both, int count = -1);
  /// Serves every "*.sig" file with one byte changed.
  void SetBadSignature(bool on);
  /// Removes all faults and lets stalled transfers end (their connections close).
  void ClearFaults();

  [[nodiscard]] ContentStats Stats() const;
  void ResetStats();
  /// Requests of `fileName` received at `site` (Main or Fallback).
  [[nodiscard]] std::uint64_t RequestCount(const std::string& fileName, Site site) const;
  /// Blocks until at least `count` transfers are stalled, or `timeout` passes; true on success.
  bool WaitForStalled(int count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

/// Reads a fault name as the control endpoint and the command line write it ("missing", "503",
/// "stall", "corrupt", "truncate", "none"); none for an unknown name.
[[nodiscard]] std::optional<ContentFault> ParseContentFault(std::string_view text);

}  // namespace Korvel::DevServer
