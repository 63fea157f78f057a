#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/channel/Records.h"

namespace Channel {

class QuickSDKListener;

/// One call the app made on the channel facade, as the simulated channel recorded it.
struct ChannelCall {
  /// The facade operation, spelled as it is called ("enterGame", "callFunction", ...).
  std::string operation;
  /// Scalar arguments in call order as text: function and toolbar codes in decimal, texts as
  /// given (none as empty text), each entry of a text list as one more argument.
  std::vector<std::string> arguments;
  /// The records handed over, the very objects the caller passed.
  std::shared_ptr<const OrderInfo> order;
  std::shared_ptr<const GameRoleInfo> role;
  std::shared_ptr<const ShareInfo> share;
  /// The listener given to `setListener`, for identity only: it may be gone by now.
  const QuickSDKListener* listener = nullptr;
};

}  // namespace Channel
