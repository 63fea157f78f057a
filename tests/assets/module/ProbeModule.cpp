// A game module as the tests build it: one component type, registered by the entry point.
#include <memory>

#include "ProbeComponent.h"
#include "korvel/hotupdate/Module.h"

namespace {

struct ProbeComponent final : IProbeComponent {
  int Magic() const override { return 4242; }
  std::string Greeting() const override { return "hello from the module"; }
};

}  // namespace

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  registrar->RegisterComponentType("ProbeComponent", typeid(ProbeComponent), [] {
    return std::static_pointer_cast<void>(std::shared_ptr<IProbeComponent>(std::make_shared<ProbeComponent>()));
  });
  return 0;
}
