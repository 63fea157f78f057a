// Benchmarks of the sample game, one JSON line per figure with its baseline from the same run:
//   one line added to the results screen (`GameEntry::Show`) with 20,000 lines on it already,
//   against the same with 100 lines on it: a screen that grows by its new line costs the same
//   whatever it shows.

#include <algorithm>
#include <chrono>
#include <string>

#include "BenchFigure.h"
#include "GameEntry.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per line added to a screen that holds `shown` lines: the best of a few rounds, each
// on a fresh screen, bounded in time.
double NanosPerLineWith(int shown) {
  constexpr int kAdded = 200;
  const std::string text = "broadcast: a line of the length a game shows";
  double best = 1e300;
  const auto stopAt = Clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 5 && Clock::now() < stopAt; ++round) {
    Engine::Player::Reset();
    auto entry = Engine::GameObject::Create("GameEntry")->AddComponent<Game::GameEntry>();
    for (int i = 1; i < shown; ++i) entry->Show(text);  // the title is the first line
    const auto start = Clock::now();
    for (int i = 0; i < kAdded; ++i) entry->Show(text);
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kAdded);
  }
  Engine::Player::Reset();
  return best;
}

}  // namespace

int main() {
  Engine::Debug::SetEcho(nullptr);
  (void)NanosPerLineWith(100);  // warm-up
  const double few = NanosPerLineWith(100);
  const double many = NanosPerLineWith(20'000);
  Korvel::Bench::PrintFigure("GameEntry::Show with 20000 lines shown", many, "ns/op", few,
                             "the same call, same process, with 100 lines shown");
  return 0;
}
