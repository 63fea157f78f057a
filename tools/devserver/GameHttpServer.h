#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Service.h"
#include "korvel/common/Clock.h"
#include "korvel/devserver/ConnectionLimits.h"
#include "korvel/devserver/GameServer.h"

namespace Korvel::DevServer {

/// A fault the HTTP side plays for the version check, so tests can drive the launcher's roads.
enum class VersionFault {
  None,
  ServiceUnavailable,  ///< HTTP 503 with a short text body
  Code500,             ///< HTTP 200, {"code":500,"message":...}
  DataFraction,        ///< {"code":200,...,"data":7.5}
  DataAbsent,          ///< {"code":200,"message":...} without "data"
  DataAsString,        ///< the required version as a JSON string ("7") instead of a number
  Silent,              ///< takes the request and never answers (holds the connection for the idle limit)
};

/// The announcement document served at "/gonggao.json" (field names as its JSON members).
struct Announcement {
  std::string name = "Korvel";
  std::string appName = "Korvel";
  std::string version = "1.0";
  std::string time = "2026-12-27 12:00";
  std::string description = "服务器维护中，请稍后再试。";
};

/// The HTTP side of the game server, on one 127.0.0.1 port (plain HTTP, or HTTPS when given a
/// TLS identity):
///   POST /api/userRole/getVersion   body {"type":1,"sign":TOKEN}
///        The token is decrypted with the shared AES key and IV and must read
///        "type=<type>&timestamp=<Unix ms>" with type 1 and a timestamp within five minutes of the
///        server clock; then {"code":200,"message":"success","data":<required version>}. A bad or
///        stale token gives {"code":403,"message":...}, a body that is not such a JSON object
///        {"code":400,"message":...}, both with HTTP 200.
///   GET  /gonggao.json              the announcement (a `MaintenanceBulletinDate` document)
///   POST /_devserver/version-fault?kind=none|503|500|fraction|absent|string|silent
///   POST /_devserver/required-version?value=N
///   GET  /_devserver/version-stats  -> {"requests":..,"accepted":..,"refused":..}
/// Tokens and keys never reach the output. The port keeps to `Options::limits` (the TLS handshake
/// within the request time limit).
///
/// Thread safety: every member may be called from any thread.
class GameHttpServer final : public IService {
 public:
  struct Options {
    std::uint16_t port = 0;  ///< 0: an ephemeral port
    std::string portName = "http";
    std::string base64Key;
    std::string base64IV;
    /// The lowest build number the server accepts, written into `data`.
    int requiredVersion = 1;
    Announcement announcement;
    std::optional<TlsIdentity> tls;
    /// The clock the token's timestamp is checked against; the system clock when null. Must
    /// outlive the server.
    const Clock* clock = nullptr;
    ConnectionLimits limits;
  };

  struct Stats {
    std::uint64_t requests = 0;  ///< version checks received
    std::uint64_t accepted = 0;  ///< answered with code 200 (the token held)
    std::uint64_t refused = 0;   ///< answered with a refusal
    std::uint64_t announcements = 0;
  };

  explicit GameHttpServer(Options options);
  ~GameHttpServer() override;

  void Start() override;
  void Stop() override;
  [[nodiscard]] std::vector<std::pair<std::string, std::uint16_t>> Ports() const override;

  [[nodiscard]] std::uint16_t Port() const;
  /// "http://127.0.0.1:PORT" (https with TLS).
  [[nodiscard]] std::string BaseUrl() const;

  void SetFault(VersionFault fault);
  void SetRequiredVersion(int version);
  [[nodiscard]] Stats Snapshot() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

/// Reads a fault as the control endpoint and the command line write it ("none", "503", "500",
/// "fraction", "absent", "string", "silent"); none for an unknown name.
[[nodiscard]] std::optional<VersionFault> ParseVersionFault(std::string_view text);

/// The verdict on a version-check token: true when `token` decrypts under the key and IV to
/// "type=<expectedType>&timestamp=<digits>" with a timestamp within `windowMillis` of `nowMillis`.
/// Never throws.
[[nodiscard]] bool IsValidVersionToken(std::string_view token, int expectedType, std::string_view base64Key,
                                       std::string_view base64IV, std::int64_t nowMillis,
                                       std::int64_t windowMillis = 5 * 60 * 1000);

}  // namespace Korvel::DevServer
