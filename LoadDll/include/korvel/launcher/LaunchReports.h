#pragma once

#include <string>

#include "korvel/assets/Downloader.h"
#include "korvel/common/Event.h"

/// What the launcher tells a presenter besides what it shows: which step the start-up is at, why
/// it stopped at a dialog or hint box, and how far the content download is in bytes. The screen
/// texts say the same to a player; these reports are for a presenter that cannot wait for a player
/// (a script, a test run) and for the shell's own loading view, which the launcher leaves alone.
///
/// Thread: raised on the engine's main thread.
namespace LaunchReports {

/// The steps of the start-up, in the order they come.
enum class Step {
  VersionCheck,   ///< asking the game server whether this build may still play
  ContentUpdate,  ///< preparing the content package and bringing its manifest up to date
  Download,       ///< downloading what the content package lacks
  GameStart,      ///< reading the game's code from the package, loading it and starting the game
};

/// The start-up stopped and waits for the player's answer.
struct Stop {
  /// VersionCheck: the game server refused the build, or the check failed; ContentUpdate: the
  /// content package could not be updated or downloaded; GameStart: the game's code could not be
  /// loaded, or its entry could not start.
  using Step = LaunchReports::Step;
  Step step;
  /// One line: what failed (the setting, file, address or HTTP status) and what to do. It never
  /// holds key material or tokens.
  std::string cause;
};

/// Raised each time the start-up begins a step. A step may begin again: every init success of the
/// channel SDK runs another version check, every click on download another download.
inline Korvel::Event<Step> StepBegan;
/// Raised once each time the start-up stops at a failure or refusal.
inline Korvel::Event<const Stop&> Stopped;
/// Raised with each progress report of the content download.
inline Korvel::Event<const Korvel::Assets::DownloadProgress&> DownloadProgressed;

}  // namespace LaunchReports
