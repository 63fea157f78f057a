// The runtime's scene components, by type name, for scene and prefab files; and the engine's
// error log as the cipher helper's log.
#include <string>

#include "korvel/client/ClientManager.h"
#include "korvel/client/SocketCryptoHelper.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Debug.h"

namespace {

const Engine::RegisterComponent<ClientManager> clientManagerType("ClientManager");

const bool cipherLogInstalled = [] {
  SocketCryptoHelper::SetErrorLog([](const std::string& line) { Engine::Debug::LogError(line); });
  return true;
}();

}  // namespace
