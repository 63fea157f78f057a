#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Korvel::DevServer {

/// One service of the development server (content delivery, game server, ...). `main.cpp`
/// starts every configured service, prints all their bound ports on one line, and stops them
/// on SIGINT or SIGTERM.
///
/// Thread safety: `Start`, `Stop` and `Ports` from the thread that owns the service.
class IService {
 public:
  virtual ~IService() = default;
  /// Binds its ports (127.0.0.1 only) and starts serving. Throws when a port cannot be bound.
  virtual void Start() = 0;
  /// Stops serving and closes its connections; idempotent.
  virtual void Stop() = 0;
  /// Its bound ports by name, e.g. {"content_main", 40123}. Valid after `Start`.
  [[nodiscard]] virtual std::vector<std::pair<std::string, std::uint16_t>> Ports() const = 0;
};

}  // namespace Korvel::DevServer
