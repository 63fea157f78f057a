#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

#include "korvel/common/Clock.h"

namespace Korvel::Runtime::detail {

/// When a connection manager may start its next connection attempt, so that a server that fails
/// is never hammered, whatever ends its connections and however the game reacts:
///
/// - at most one attempt every `kShortest`;
/// - while each connection that opens ends within `kLasting` of its open, the spacing doubles
///   with each such connection, up to `kLongest`, with jitter (a random point in its upper half),
///   so that clients cut off together do not come back together;
/// - a connection that lasts sets the spacing back to `kShortest`. An attempt that fails before
///   it opens changes nothing.
///
/// The spacing counts from the start of the previous attempt. Time points are of the engine's
/// monotonic clock. Thread: the owner's (the engine's main thread).
class ReconnectPacer {
 public:
  using TimePoint = Korvel::Clock::Steady::time_point;
  using Duration = std::chrono::milliseconds;

  static constexpr Duration kShortest{1'000};
  static constexpr Duration kLasting{5'000};
  static constexpr Duration kLongest{30'000};

  ReconnectPacer() : random_(std::random_device{}()) {}
  explicit ReconnectPacer(std::uint32_t seed) : random_(seed) {}

  /// How long an attempt asked for at `now` waits before it dials (zero: it may dial now).
  [[nodiscard]] Duration WaitBeforeDial(TimePoint now) const;
  /// An attempt dials at `now`.
  void Dialed(TimePoint now) { lastDial_ = now; }
  /// The attempt's connection opened at `now`.
  void Opened(TimePoint now) { openedAt_ = now; }
  /// The connection that opened last ended at `now` (closed, or found closed); nothing when none
  /// is open.
  void Ended(TimePoint now);

  /// The spacing from the previous attempt to the next.
  [[nodiscard]] Duration Spacing() const noexcept { return spacing_; }

 private:
  std::optional<TimePoint> lastDial_;
  std::optional<TimePoint> openedAt_;
  int shortLived_ = 0;  // connections in a row that ended within kLasting
  Duration spacing_ = kShortest;
  std::minstd_rand random_;
};

}  // namespace Korvel::Runtime::detail
