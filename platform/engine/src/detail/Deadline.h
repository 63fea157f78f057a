#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "detail/World.h"

namespace Engine::detail {

/// The end of a wait of the frame loop: `limit` from now by the engine's clock or by the
/// machine's, whichever comes first. A wait on a manual clock thus ends when whoever moves that
/// clock has moved it far enough, and still ends in real time when nothing moves it.
class Deadline {
 public:
  /// None: a wait without end.
  explicit Deadline(std::optional<std::chrono::nanoseconds> limit) {
    if (!limit) return;
    engine_ = EngineNow() + *limit;
    real_ = RealNow() + *limit;
  }

  [[nodiscard]] bool Passed() const { return engine_ && (EngineNow() >= *engine_ || RealNow() >= *real_); }

  /// What is left of the wait, zero once it has passed; none for a wait without end.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> Left() const {
    if (!engine_) return std::nullopt;
    const std::chrono::nanoseconds left = std::min<std::chrono::nanoseconds>(*engine_ - EngineNow(), *real_ - RealNow());
    return std::max(left, std::chrono::nanoseconds(0));
  }

 private:
  static Korvel::Clock::Steady::time_point EngineNow() { return World::Get().clock->SteadyNow(); }
  static std::chrono::steady_clock::time_point RealNow() { return std::chrono::steady_clock::now(); }

  std::optional<Korvel::Clock::Steady::time_point> engine_;
  std::optional<std::chrono::steady_clock::time_point> real_;
};

}  // namespace Engine::detail
