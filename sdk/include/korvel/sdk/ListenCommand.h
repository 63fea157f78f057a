#pragma once

#include <cstdint>
#include <memory>

#include "korvel/sdk/Delegates.h"

namespace Korvel::Sdk {

/// A broadcast listener: one callback for one merged command number. Making one registers it in
/// the listener table for the life of the process, replacing an earlier one for the same number.
///
/// Thread safety: `Of` may be called from any thread (the last store wins); the callback runs on
/// the thread that dispatches inbound messages.
class ListenCommand {
  struct Key {};

 public:
  ListenCommand(Key, std::int32_t cmdMerge, Sdk::CallbackDelegate callbackDelegate)
      : cmdMerge_(cmdMerge), callbackDelegate_(std::move(callbackDelegate)) {}

  /// Makes and registers the listener. Throws `ArgumentNullError("callbackDelegate")` for an
  /// empty callback: such a listener could only fail inside the dispatch.
  static std::shared_ptr<ListenCommand> Of(std::int32_t cmdMerge, Sdk::CallbackDelegate callbackDelegate);

  [[nodiscard]] std::int32_t CmdMerge() const noexcept { return cmdMerge_; }
  [[nodiscard]] const Sdk::CallbackDelegate& CallbackDelegate() const noexcept { return callbackDelegate_; }

 private:
  std::int32_t cmdMerge_;
  Sdk::CallbackDelegate callbackDelegate_;
};

}  // namespace Korvel::Sdk
