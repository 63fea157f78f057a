#pragma once

#include <cstdint>

/// The merged command number of a route and its two halves, for the game code: merged =
/// (cmd << 16) + subCmd in wrapping 32-bit arithmetic, the same numbers the client SDK computes.
/// A sub-command outside 0..65535 carries into (or borrows from) the command half.
///
/// Thread safety: pure functions; any thread.
class CmdMgr {
 public:
  CmdMgr() = default;

  /// The command half: `merge` shifted right by 16, sign kept.
  static std::int32_t getCmd(std::int32_t merge) noexcept;
  /// The sub-command half: `merge` & 0xFFFF, always 0..65535.
  static std::int32_t getSubCmd(std::int32_t merge) noexcept;
  /// (`cmd` << 16) + `subCmd`, wrapping.
  static std::int32_t getMergeCmd(std::int32_t cmd, std::int32_t subCmd) noexcept;
};
