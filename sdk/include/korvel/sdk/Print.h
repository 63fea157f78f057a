#pragma once

#include <string>

#include "korvel/sdk/LogValue.h"

namespace Korvel::Sdk {

class ResponseResult;
class ListenCommand;

/// The request and broadcast log lines (used inside the SDK by `ResponseResult::Log`).
///
/// Thread safety: runs on its caller's thread.
class Print {
 public:
  Print() = delete;

  /// Outside developer mode hands `data` itself to the sink; in developer mode writes
  /// "[msgId:{0}][{1}][{2}: {3}][{4}][{5} {6} ms] {7}" for a result of a request, nothing otherwise.
  static void LogRes2(ResponseResult& result, const LogValue& data);
  /// Writes "[" + broadcast label + "] [" + title + "] [" + cmd text + "] " + data text.
  static void LogBroadcast(const ListenCommand& me, const LogValue& data);
  /// The data text of `data`.
  static std::string ToString(const LogValue& data) { return data.DataText(); }
};

}  // namespace Korvel::Sdk
