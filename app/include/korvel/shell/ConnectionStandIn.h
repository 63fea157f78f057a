#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Shell {

/// For a build that has the launcher but not yet the connection manager: takes the game server's
/// HTTP base address from the start scene's ClientManager fields (the rule of
/// `ClientManager.GetHttpUrl`: "https://" + ip for the Official, Test and Match server kinds,
/// else "http://ip:httpPort"), hands it to the launcher, and removes the component the build
/// cannot make from the scene. Returns the address, or "" when this build offers no such way.
///
/// Thread: engine main thread only.
std::string StandInForConnectionManager(nlohmann::json& scene);

/// The HTTP base address `ClientManager.GetHttpUrl` gives for these fields.
[[nodiscard]] std::string HttpBaseUrlOf(const nlohmann::json& clientManagerFields);

}  // namespace Shell
