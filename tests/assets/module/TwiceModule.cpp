// A game module whose entry point registers two types under one name: the second is refused.
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/hotupdate/EngineRegistrar.h"

namespace {

class FirstProbe final : public Engine::Component {
 protected:
  void Awake() override { Engine::Debug::Log("TwiceProbe first"); }
};

class SecondProbe final : public Engine::Component {
 protected:
  void Awake() override { Engine::Debug::Log("TwiceProbe second"); }
};

}  // namespace

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  registrar->Register<FirstProbe>("TwiceProbe");
  registrar->Register<SecondProbe>("TwiceProbe");
  return 0;
}
