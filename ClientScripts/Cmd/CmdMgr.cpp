#include "korvel/client/Cmd/CmdMgr.h"

std::int32_t CmdMgr::getCmd(std::int32_t merge) noexcept { return merge >> 16; }

std::int32_t CmdMgr::getSubCmd(std::int32_t merge) noexcept { return merge & 0xFFFF; }

std::int32_t CmdMgr::getMergeCmd(std::int32_t cmd, std::int32_t subCmd) noexcept {
  // Unsigned arithmetic: the shift and the addition wrap instead of overflowing.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(cmd) << 16) + static_cast<std::uint32_t>(subCmd));
}
