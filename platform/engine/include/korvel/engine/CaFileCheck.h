#pragma once

#include <optional>
#include <string>

namespace Engine {

/// Checks the deployment setting "tls.ca_file", where it is set, as the TLS connections (https
/// requests and wss) load it: the file must be readable and hold at least one PEM certificate.
/// Returns the sentence that names the setting, where it was set, the path and what is wrong
/// ("cannot be read", "holds no certificate"), or none. The shell checks it at start, before
/// anything connects, since a connection would only report that the TLS set-up failed.
///
/// Thread safety: any thread.
[[nodiscard]] std::optional<std::string> CaFileProblem();

}  // namespace Engine
