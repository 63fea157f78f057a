#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "korvel/common/Json.h"

namespace Shell {

/// Exit statuses of `korvel-shell`.
enum ExitStatus : int {
  kQuit = 0,           ///< the application quit
  kStartupFailed = 1,  ///< settings, resources or the start scene could not be used
  kUsage = 2,          ///< bad command line
  kTimeLimit = 3,      ///< `--time-limit` passed before the application quit
  kStopped = 4,        ///< the start-up stopped at a failure or refusal (the cause is on standard error)
  kInterrupted = 130,  ///< SIGINT (128 + its number, as shells report it)
  kTerminated = 143,   ///< SIGTERM
};

/// What the shell is told on its command line (and, for the frame rate and scene fields, by the
/// deployment settings).
struct ShellOptions {
  /// Deployment settings file (else KORVEL_SETTINGS).
  std::string settingsFile;
  /// Device settings file: {"packageName":..,"versionCode":..,"versionName":..,
  /// "internetReachable":true,"dataPath":".."} (else KORVEL_DEVICE_SETTINGS).
  std::string deviceFile;
  /// Simulated channel settings file (else KORVEL_CHANNEL_SETTINGS).
  std::string channelFile;
  /// Overrides the device's version code and data folder.
  std::optional<int> versionCode;
  std::string dataDir;
  /// Frames per second; 0 is uncapped. Default: the setting "shell.frame_rate", else 60.
  std::optional<int> frameRate;
  /// Folder of the start scene, its UI package and the built-in resources. Default: "resources"
  /// next to the program.
  std::string resourcesDir;
  /// The start scene: a name in the resources folder or a path to a scene file.
  std::string scene = "Start";
  /// Scene field overrides "Type.field=JSON" (the first component of that type), applied after
  /// those of the setting "shell.scene_fields" ({"Type": {"field": value}}).
  std::vector<std::string> sceneFields;
  /// Clicks the download button of the content question; a failure then ends the run (as it does
  /// when the keys do not come from a terminal) instead of waiting for the quit button.
  bool answerYes = false;
  /// Loads the start scene, runs one frame and quits (the baseline of the boot benchmark).
  bool loadOnly = false;
  /// Ends the run with `kTimeLimit` after this much wall time.
  std::optional<std::chrono::milliseconds> timeLimit;
};

/// Reads the command line; an error message for a bad one.
struct ParsedCommandLine {
  ShellOptions options;
  std::string error;
  bool help = false;
  bool version = false;
};
[[nodiscard]] ParsedCommandLine ParseCommandLine(int argc, char** argv);
[[nodiscard]] std::string UsageText();
/// "korvel-shell VERSION".
[[nodiscard]] std::string VersionText();

/// A deployment setting the start scene needs and the settings lack, and what it is for.
struct MissingSetting {
  std::string key;
  std::string use;
};
/// The deployment settings the start scene (after its field overrides) needs and the settings
/// lack, in a fixed order: the version check's AES pair always; the publisher key for the play
/// modes that check signed manifests (offline, host, web); the content addresses for host and
/// web unless the scene's `LoadDll` names them.
[[nodiscard]] std::vector<MissingSetting> MissingDeploymentSettings(const nlohmann::json& scene);
/// The message for one missing setting: where to set it (the settings file or the environment).
[[nodiscard]] std::string MissingSettingMessage(const MissingSetting& missing);

/// Applies "shell.scene_fields" style overrides to a scene document: for each type, the first
/// component of that type (depth first) gets the fields. Returns the types that were not found.
std::vector<std::string> ApplySceneFields(nlohmann::json& scene, const nlohmann::json& fieldsByType);
/// Parses "Type.field=JSON" (a value that is not JSON is taken as a string) into `into`.
/// Returns false for text of another shape.
bool ParseSceneField(const std::string& text, nlohmann::json& into);

/// The component types every start scene must hold.
[[nodiscard]] const std::vector<std::string>& RequiredStartComponents();

/// Runs the shell: settings, resources, start scene, frame loop with the terminal UI on `out`
/// and keys from `keys` (a file descriptor read without blocking; -1 for none). `outIsTerminal`:
/// `out` is a terminal (the progress line is redrawn in place). Returns the exit status.
///
/// When the start-up stops at a failure or refusal, the cause goes to standard error as one line.
/// With keys from a terminal and without `answerYes` the dialog then waits for the player, and
/// quitting from it ends with `kStopped`; otherwise the run ends with `kStopped` at once.
///
/// Thread: becomes the engine's main thread.
int RunShell(const ShellOptions& options, std::ostream& out, int keys, bool outIsTerminal = false);

}  // namespace Shell
