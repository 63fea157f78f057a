/*
 * Turns the program's arguments into a ParsedCommandLine and supplies the texts that main prints
 * for help and version. Arguments are read once from left to right, and an option that takes a
 * value consumes the argument after it. The first mistake fills the error field and ends the
 * reading, so options after it have no effect. Nothing is printed and no file is opened here: main
 * looks at help, then version, then error, and hands the options to RunShell when none of them is
 * set.
 */
#include <charconv>
#include <string_view>

#include "korvel/shell/Shell.h"

namespace Shell {
namespace {

// The whole text must be the number: for "60x" from_chars stops at the x, so end falls short and
// the result is false. Empty text, a leading plus sign and a value too large for int fail as well.
bool ParseInt(std::string_view text, int& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string VersionText() { return std::string("korvel-shell ") + KORVEL_VERSION + "\n"; }

std::string UsageText() {
  return "usage: korvel-shell [options]\n"
         "  --settings FILE     deployment settings (JSON object; else KORVEL_SETTINGS)\n"
         "  --device FILE       device settings (else KORVEL_DEVICE_SETTINGS)\n"
         "  --channel FILE      simulated channel settings (else KORVEL_CHANNEL_SETTINGS)\n"
         "  --version-code N    the installed build number the device reports\n"
         "  --data-dir DIR      the device's persistent data folder (preferences, content cache)\n"
         "  --fps N             frames per second, 0 for uncapped (else shell.frame_rate, else 60)\n"
         "  --resources DIR     start scene, UI package and built-in resources (else resources/ beside the program,\n"
         "                      or ../share/korvel/resources when installed)\n"
         "  --scene NAME|FILE   the start scene (default Start)\n"
         "  --set Type.field=VALUE  sets a field of the scene's first component of that type (VALUE is JSON or text)\n"
         "  --yes               answers the content question with download; a failure ends the run\n"
         "  --load-only         loads the start scene, runs one frame, logs its mark line and quits\n"
         "  --time-limit SEC    gives up after SEC seconds of wall time (exit status 3)\n"
         "  --help, --version   this text, the program's version\n"
         "Keys 1-9 press the numbered buttons of the screen. Without a terminal on standard input, a\n"
         "failure ends the run with its cause on standard error.\n"
         "Exit status: 0 quit, 1 start-up impossible, 2 bad command line, 3 time limit, 4 stopped at\n"
         "a failure or refusal, 130 SIGINT, 143 SIGTERM.\n";
}

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  ShellOptions& o = parsed.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Stores the next argument and moves i onto it, so the loop's own increment then steps past
    // the value. The argument is taken as it stands, even when it looks like an option: "--scene
    // --yes" names a scene "--yes".
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        parsed.error = std::string(arg) + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--version") {
      parsed.version = true;
    } else if (arg == "--yes") {
      o.answerYes = true;
    } else if (arg == "--load-only") {
      o.loadOnly = true;
    } else if (arg == "--settings") {
      if (!value(o.settingsFile)) break;
    } else if (arg == "--device") {
      if (!value(o.deviceFile)) break;
    } else if (arg == "--channel") {
      if (!value(o.channelFile)) break;
    } else if (arg == "--data-dir") {
      if (!value(o.dataDir)) break;
    } else if (arg == "--resources") {
      if (!value(o.resourcesDir)) break;
    } else if (arg == "--scene") {
      if (!value(o.scene)) break;
    } else if (arg == "--set") {
      if (!value(text)) break;
      o.sceneFields.push_back(text);
    } else if (arg == "--version-code" || arg == "--fps" || arg == "--time-limit") {
      if (!value(text)) break;
      int number = 0;
      // Zero passes, since it has a meaning for --fps (no cap); ParseInt also accepts a minus
      // sign, hence the second test.
      if (!ParseInt(text, number) || number < 0) {
        parsed.error = std::string(arg) + " takes a whole number, 0 or more";
        break;
      }
      if (arg == "--version-code") o.versionCode = number;
      if (arg == "--fps") o.frameRate = number;
      if (arg == "--time-limit") o.timeLimit = std::chrono::seconds(number);
    } else {
      parsed.error = "unknown option " + std::string(arg);
      break;
    }
  }
  return parsed;
}

}  // namespace Shell
