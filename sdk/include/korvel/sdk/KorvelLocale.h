#pragma once

#include <string>

namespace Korvel::Sdk {

/// The labels of the SDK's log lines. A new locale holds the Chinese labels; the game code may
/// change single labels of the installed locale or install a locale of its own.
///
/// Thread safety: plain values; written and read on the main thread.
class KorvelLocale {
 public:
  KorvelLocale() = default;

  std::string RequestName = "请求";
  std::string RequestCallbackName = "请求回调";
  std::string BroadcastName = "广播监听回调";
  std::string TimeName = "耗时";
  std::string OtherCallbackName = "其他回调";
  std::string IdleCallbackName = "心跳回调";
};

}  // namespace Korvel::Sdk
