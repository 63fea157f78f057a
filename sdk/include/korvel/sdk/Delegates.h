#pragma once

#include <functional>
#include <memory>

namespace Korvel::Sdk {

class ResponseResult;

/// Run with the result of a success reply (status 0) of a callback-style request, and with every
/// broadcast delivered to a broadcast listener.
using CallbackDelegate = std::function<void(const std::shared_ptr<ResponseResult>& result)>;
/// Run with the result of an error reply (status not 0) of a callback-style request.
using ErrorDelegate = std::function<void(const std::shared_ptr<ResponseResult>& result)>;

}  // namespace Korvel::Sdk
