#pragma once

#include <string>

#include "korvel/assets/Downloader.h"
#include "korvel/common/Event.h"

/// What the launcher tells a presenter besides what it shows: why the start-up stopped at a dialog
/// or hint box, and how far the content download is in bytes. The screen texts say the same to a
/// player; these reports are for a presenter that cannot wait for a player (a script, a test run).
///
/// Thread: raised on the engine's main thread.
namespace LaunchReports {

/// The start-up stopped and waits for the player's answer.
struct Stop {
  enum class Step {
    VersionCheck,   ///< the game server refused the build, or the check failed
    ContentUpdate,  ///< the content package could not be updated or downloaded
    GameStart,      ///< the game's code could not be loaded, or its entry could not start
  };
  Step step;
  /// One line: what failed (the setting, file, address or HTTP status) and what to do. It never
  /// holds key material or tokens.
  std::string cause;
};

/// Raised once each time the start-up stops at a failure or refusal.
inline Korvel::Event<const Stop&> Stopped;
/// Raised with each progress report of the content download.
inline Korvel::Event<const Korvel::Assets::DownloadProgress&> DownloadProgressed;

}  // namespace LaunchReports
