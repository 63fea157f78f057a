// The game module's entry point: the hot-update runtime calls it once the module is loaded.
#include "GameEntry.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Module.h"

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  Korvel::HotUpdate::RegisterComponent<Game::GameEntry>(*registrar, "GameEntry");
  return 0;
}
