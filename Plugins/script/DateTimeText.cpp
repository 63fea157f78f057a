/*
 * Writes the engine clock's current time as local date-time text, padding only minutes and
 * seconds: five past nine in the morning ends in 9:05:00.
 */
#include "detail/DateTimeText.h"

#include <fmt/format.h>
#include <ctime>

#include "korvel/engine/Time.h"

namespace QuickSdkText {

std::string NowDateTimeText() {
  const std::time_t seconds = static_cast<std::time_t>(Engine::Time::UnixMillis() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{}/{}/{} {}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

}  // namespace QuickSdkText
