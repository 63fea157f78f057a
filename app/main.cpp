// korvel-shell: the app's start-up shell. It loads the start scene (a ClientManager, a
// QuickSdkEventHandle and a LoadDll with its loading view) with the deployment and device
// settings, and runs the engine's frame loop until the application quits. The UI is presented in
// the terminal; keys 1-9 press its numbered buttons.
#include <unistd.h>

#include <iostream>

#include "korvel/shell/FatalSignals.h"
#include "korvel/shell/Shell.h"

int main(int argc, char** argv) {
  // A crash, above all one in the game's code, says why the process ended.
  Shell::InstallFatalSignalReport();
  Shell::ParsedCommandLine parsed = Shell::ParseCommandLine(argc, argv);
  if (parsed.help) {
    std::cout << Shell::UsageText();
    return Shell::kQuit;
  }
  if (parsed.version) {
    std::cout << Shell::VersionText();
    return Shell::kQuit;
  }
  if (!parsed.error.empty()) {
    std::cerr << "korvel-shell: " << parsed.error << "\n"
              << "Try 'korvel-shell --help' for the options.\n";
    return Shell::kUsage;
  }
  return Shell::RunShell(parsed.options, std::cout, STDIN_FILENO, ::isatty(STDOUT_FILENO) != 0);
}
