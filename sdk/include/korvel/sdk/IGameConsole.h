#pragma once

#include "korvel/sdk/LogValue.h"

namespace Korvel::Sdk {

/// The SDK's log sink: every log line of the SDK passes through `Log`. The value is a text for
/// every formatted line, and the logged data value itself for the request log outside developer
/// mode; the sink decides how to write a value that is not a text.
///
/// Thread safety: called on the thread that logs (the main thread in this system).
class IGameConsole {
 public:
  virtual ~IGameConsole() = default;
  virtual void Log(const LogValue& value) = 0;
};

/// The default sink: writes the value's plain text and a line end to standard output (none
/// writes an empty line).
class SimpleGameConsole : public IGameConsole {
 public:
  SimpleGameConsole() = default;
  void Log(const LogValue& value) override;
};

}  // namespace Korvel::Sdk
