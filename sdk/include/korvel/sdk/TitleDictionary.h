#pragma once

#include <cstdint>
#include <string>

#include "korvel/sdk/Concurrent.h"

namespace Korvel::Sdk {

/// A registry of titles by number: the first title registered for a number stays for the life of
/// the process; later registrations for it are ignored.
///
/// Thread safety: any thread may add and look up at once; add-if-absent is one atomic step.
class TitleDictionary {
 public:
  TitleDictionary() = default;

  /// Stores `value` under `cmdMerge` unless a title is stored there already.
  void Add(std::int32_t cmdMerge, std::string value);
  /// The title under `cmdMerge`, or "...".
  [[nodiscard]] std::string Get(std::int32_t cmdMerge) const;
  /// Forgets every title (for tests, while no other thread uses the registry).
  void Clear() { _map.clear(); }

 private:
  ConcurrentMap<std::int32_t, std::string> _map;
};

}  // namespace Korvel::Sdk
