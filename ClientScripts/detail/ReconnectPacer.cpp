#include "detail/ReconnectPacer.h"

#include <algorithm>

namespace Korvel::Runtime::detail {

ReconnectPacer::Duration ReconnectPacer::WaitBeforeDial(TimePoint now) const {
  if (!lastDial_) return Duration::zero();
  const TimePoint allowed = *lastDial_ + spacing_;
  if (allowed <= now) return Duration::zero();
  return std::chrono::ceil<Duration>(allowed - now);
}

void ReconnectPacer::Ended(TimePoint now) {
  if (!openedAt_) return;
  const bool lasted = now - *openedAt_ >= kLasting;
  openedAt_.reset();
  if (lasted) {
    shortLived_ = 0;
    spacing_ = kShortest;
    return;
  }
  shortLived_ = std::min(shortLived_ + 1, 16);
  // kShortest doubled for each short-lived connection in a row, up to kLongest; then a random
  // point in its upper half, never below kShortest.
  const Duration ceiling = std::min(kLongest, kShortest * (std::int64_t{1} << shortLived_));
  std::uniform_int_distribution<Duration::rep> pick(ceiling.count() / 2, ceiling.count());
  spacing_ = std::max(kShortest, Duration(pick(random_)));
}

}  // namespace Korvel::Runtime::detail
