#pragma once

#include <cstdint>
#include <string_view>

namespace Korvel::Sdk {

/// How a request was sent; the names appear in the request log line.
enum class RequestExecuteType : std::int32_t { None = 0, Execute = 1, ExecuteAwait = 2 };

/// "None", "Execute" or "ExecuteAwait".
constexpr std::string_view ToString(RequestExecuteType type) noexcept {
  switch (type) {
    case RequestExecuteType::Execute:
      return "Execute";
    case RequestExecuteType::ExecuteAwait:
      return "ExecuteAwait";
    default:
      return "None";
  }
}

}  // namespace Korvel::Sdk
