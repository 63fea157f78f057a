#pragma once

#include <string>

namespace QuickSdkText {

/// The device's local date and time in the general format of the device's culture
/// ("2026/12/27 9:05:07"), read from the engine's replaceable wall clock.
std::string NowDateTimeText();

}  // namespace QuickSdkText
