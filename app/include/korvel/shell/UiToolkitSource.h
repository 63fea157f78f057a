#pragma once

#include <string>

namespace Shell {

class TerminalPresenter;

/// Lets the UI toolkit find its packages (the loading view) in the resources folder. Does nothing
/// in a build without the UI toolkit.
void AddUiToolkitSearchPath(const std::string& folder);
/// Adds the UI toolkit's panels (the loading view and its hint box) to what the terminal shows.
/// Does nothing in a build without the UI toolkit.
void AddUiToolkitSources(TerminalPresenter& presenter);

}  // namespace Shell
