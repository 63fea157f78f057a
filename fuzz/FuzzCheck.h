#pragma once

#include <cstdlib>

namespace Korvel::Fuzz {

/// A property the target holds for every input. A failure ends the run, and libFuzzer keeps the
/// input that broke it.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace Korvel::Fuzz
