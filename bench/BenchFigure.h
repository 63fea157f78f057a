#pragma once

#include <cstdio>
#include <string>

namespace Korvel::Bench {

/// Prints one figure as a JSON line with the baseline measured in the same run; `baselineOf` says
/// how that baseline is made.
inline void PrintFigure(const std::string& name, double value, const char* unit, double baseline,
                        const std::string& baselineOf) {
  std::printf(
      "{\"name\": \"%s\", \"value\": %.2f, \"unit\": \"%s\", \"baseline\": %.2f, \"ratio\": %.3f, "
      "\"baseline_of\": \"%s\"}\n",
      name.c_str(), value, unit, baseline, baseline != 0 ? value / baseline : 0.0, baselineOf.c_str());
  std::fflush(stdout);
}

}  // namespace Korvel::Bench
