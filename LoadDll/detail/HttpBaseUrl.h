#pragma once

#include <functional>
#include <string>

namespace LauncherSeam {

/// The HTTP base address of the game server, as the scene's connection manager gives it
/// (`SingleCase<ClientManager>::I()->GetHttpUrl()`). Throws `Korvel::NullReferenceError` when the
/// scene holds no connection manager.
///
/// Until the connection manager joins the build, the address comes from the source installed
/// with `SetHttpBaseUrlSource` (tests and the shell); with none installed it throws as above.
///
/// Thread: engine main thread only.
std::string HttpBaseUrl();

/// Installs the source `HttpBaseUrl` reads (null removes it).
void SetHttpBaseUrlSource(std::function<std::string()> source);

}  // namespace LauncherSeam
