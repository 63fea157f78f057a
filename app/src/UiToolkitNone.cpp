// This build has no UI toolkit: the loading view cannot be shown in the terminal.
#include "korvel/shell/UiToolkitSource.h"

namespace Shell {

void AddUiToolkitSearchPath(const std::string&) {}
void AddUiToolkitSources(TerminalPresenter&) {}

}  // namespace Shell
