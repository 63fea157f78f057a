#pragma once

#include <string>

namespace Korvel::Sdk::detail {

/// The shortest decimal text that reads back as exactly `value`: "1.5", "0.1", "100000", "1e-09",
/// "1e+21". Digits are written out unless the magnitude is very small (below 1e-4) or beyond the
/// digits of the type's usual precision (15 for a double, 6 for a float, or more when the value
/// needs more), as the C library's "%g" lays a number out. Not-a-number and the infinities give
/// "NaN", "Infinity" and "-Infinity", their names in the JSON mapping of Protocol Buffers.
std::string NumberText(double value);
std::string NumberText(float value);

}  // namespace Korvel::Sdk::detail
