#pragma once

#include <cstdint>

namespace Korvel::Sdk {

/// The choice of log labels.
enum class KorvelLanguage : std::int32_t { China = 0, Us = 1 };

}  // namespace Korvel::Sdk
