#pragma once

#include <cstdint>
#include <string>

namespace Korvel::Sdk {

/// Merged command numbers and their titles.
///
/// A merged command number is one signed 32-bit number: the command in its upper 16 bits (read
/// signed), the sub-command in its lower 16 bits (read unsigned); its text form is "cmd:{0}-{1}".
/// Three independent registries keep titles of request commands, broadcast commands and error
/// codes for the log lines; the first title registered for a number wins.
///
/// Thread safety: every member may be called from any thread.
class CmdKit {
 public:
  CmdKit() = delete;

  /// (`cmd` << 16) + `subCmd` in wrapping 32-bit arithmetic; `subCmd` is not masked.
  static std::int32_t Merge(std::int32_t cmd, std::int32_t subCmd) noexcept {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(cmd) << 16) + static_cast<std::uint32_t>(subCmd));
  }
  /// The command: arithmetic right shift by 16.
  static std::int32_t GetCmd(std::int32_t cmdMerge) noexcept { return cmdMerge >> 16; }
  /// The sub-command: the low 16 bits, 0 to 65535.
  static std::int32_t GetSubCmd(std::int32_t cmdMerge) noexcept { return cmdMerge & 0xFFFF; }
  /// "cmd:{cmd}-{subCmd}".
  static std::string ToString(std::int32_t cmdMerge);

  /// Registers a request title unless one is registered; returns `cmdMerge`.
  static std::int32_t MappingRequest(std::int32_t cmdMerge, std::string title);
  /// Registers a broadcast title unless one is registered; returns `cmdMerge`.
  static std::int32_t MappingBroadcast(std::int32_t cmdMerge, std::string title);
  /// Registers an error-code title unless one is registered; returns `errorCode`.
  static std::int32_t MappingErrorCode(std::int32_t errorCode, std::string title);
  /// The same for a title given by pointer; none throws `ArgumentNullError("title")` and
  /// registers nothing.
  static std::int32_t MappingRequest(std::int32_t cmdMerge, const char* title);
  static std::int32_t MappingBroadcast(std::int32_t cmdMerge, const char* title);
  static std::int32_t MappingErrorCode(std::int32_t errorCode, const char* title);

  /// The registered title, or "...".
  static std::string GetRequestTitle(std::int32_t cmdMerge);
  static std::string GetBroadcastTitle(std::int32_t cmdMerge);
  static std::string GetErrorCodeTitle(std::int32_t errorCode);
  /// Forgets the titles of all three registries. For tests, between cases, while no other thread
  /// registers or looks up titles.
  static void ClearTitles();
};

}  // namespace Korvel::Sdk
