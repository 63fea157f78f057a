#pragma once

#include <cstdint>

namespace Channel {

/// The code of a channel function, passed to the channel as it stands. Any 32-bit value may be
/// passed; the named ones are those the channel documents.
enum class FuncType : std::int32_t {
  QUICK_SDK_FUNC_TYPE_UNDEFINED = 0,
  QUICK_SDK_FUNC_TYPE_ENTER_BBS = 101,
  QUICK_SDK_FUNC_TYPE_ENTER_USER_CENTER = 102,
  QUICK_SDK_FUNC_TYPE_SHOW_TOOLBAR = 103,
  QUICK_SDK_FUNC_TYPE_HIDE_TOOLBAR = 104,
  QUICK_SDK_FUNC_TYPE_REAL_NAME_REGISTER = 105,
  QUICK_SDK_FUNC_TYPE_ANTI_ADDICTION_QUERY = 106,
  QUICK_SDK_FUNC_TYPE_PAUSED_GAME = 107,
  QUICK_SDK_FUNC_TYPE_ENTER_CUSTOMER_CENTER = 108,
  QUICK_SDK_FUNC_TYPE_QUERY_GOODS_INFO = 109,
  QUICK_SDK_FUNC_TYPE_GET_DEVICE_ID = 112,
  QUICK_SDK_FUNC_TYPE_OPEN_FLOAT_CENTER = 209,
};

}  // namespace Channel
