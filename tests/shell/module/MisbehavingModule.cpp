// Game modules for the boot tests that ship in place of the sample game's code and go wrong in
// one way each, chosen by MISBEHAVIOUR when the module is built:
//   1  its "GameEntry" component faults (SIGSEGV) in its first update;
//   2  its entry point aborts;
//   3  its entry point registers a type under the launcher's own name "LoadDll" (its "GameEntry"
//      would only say it started and quit).
#include <sys/mman.h>

#include <cstdlib>

#include "korvel/engine/Application.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Module.h"

namespace {

class FaultingEntry final : public Engine::Component {
 protected:
  void Update() override {
    Engine::Debug::Log("MisbehavingEntry: about to fault");
    // A page that may not be touched: a true fault, which no sanitizer check stops ahead of it.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
};

class QuittingEntry final : public Engine::Component {
 protected:
  void Start() override {
    Engine::Debug::Log("MisbehavingEntry: started");
    Engine::Application::Quit();
  }
};

}  // namespace

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
#if MISBEHAVIOUR == 2
  std::abort();
#elif MISBEHAVIOUR == 3
  registrar->Register<QuittingEntry>("LoadDll");
  registrar->Register<QuittingEntry>("GameEntry");
#else
  registrar->Register<FaultingEntry>("GameEntry");
#endif
  return 0;
}
