#pragma once

// The device's local date and time as the launcher's step lines begin with it. The channel
// bridge owns the one implementation; this header only forwards to it until the engine offers
// it as a public helper.
#include "../../Plugins/script/detail/DateTimeText.h"

namespace LauncherText {

inline std::string Now() { return QuickSdkText::NowDateTimeText(); }

}  // namespace LauncherText
