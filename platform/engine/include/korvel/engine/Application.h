#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Engine {

/// How the device reaches the internet.
enum class NetworkReachability : int {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2
};

/// Stands in for the engine's application services: quit, opening a URL, reachability, the
/// persistent data folder.
///
/// Thread: engine main thread only.
class Application {
 public:
  /// Asks the application to quit: at the end of the current frame every component's quit
  /// callback runs and the frame loop ends.
  static void Quit();
  /// True once a quit was asked for.
  static bool IsQuitRequested();

  /// Opens `url` in the system browser. Only http and https addresses are opened; anything else
  /// logs a warning and is refused (returns false). No shell is involved.
  static bool OpenURL(std::string_view url);
  /// Replaces how URLs are opened (tests; default: runs "xdg-open URL" directly).
  static void SetUrlOpener(std::function<void(const std::string&)> opener);

  /// The device's internet reachability (a device setting).
  static NetworkReachability internetReachability();
  static void SetInternetReachability(NetworkReachability reachability);

  /// Folder for files that outlive the process (preferences, the content cache); created on demand,
  /// with any missing folders above it, mode 0700 whatever the umask.
  static std::string persistentDataPath();
  static void SetPersistentDataPath(std::string path);
};

}  // namespace Engine
