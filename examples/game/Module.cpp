// The game module's entry point: the hot-update runtime calls it once the module is loaded.
#include "korvel/hotupdate/Module.h"
#include "GameEntry.h"

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  registrar->Register<Game::GameEntry>("GameEntry");
  return 0;
}
