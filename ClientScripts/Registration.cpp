// The runtime's scene components, by type name, for scene and prefab files.
#include "korvel/client/ClientManager.h"
#include "korvel/engine/ComponentRegistry.h"

namespace {

const Engine::RegisterComponent<ClientManager> clientManagerType("ClientManager");

}  // namespace
