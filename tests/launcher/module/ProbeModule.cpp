// A game module for the launcher tests: its entry point logs "module <name> loaded" and registers
// the component "<name>Entry", which logs "<name>Entry awake" when it wakes.
#include <memory>
#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Module.h"

namespace {

class ProbeEntry final : public Engine::Component {
 protected:
  void Awake() override { Engine::Debug::Log(std::string(PROBE_MODULE_NAME) + "Entry awake"); }
};

}  // namespace

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  Engine::Debug::Log(std::string("module ") + PROBE_MODULE_NAME + " loaded");
  registrar->Register<ProbeEntry>(std::string(PROBE_MODULE_NAME) + "Entry");
  return 0;
}
