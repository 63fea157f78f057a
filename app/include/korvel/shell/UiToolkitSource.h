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
/// Shows the loading view's tip for the start-up step `step`: selects that page of the "step"
/// controller of the loading view's (the scene's first panel's) child "tip". Does nothing when the
/// loading view has no such tip or page.
void ShowLoadingTip(const std::string& step);

}  // namespace Shell
