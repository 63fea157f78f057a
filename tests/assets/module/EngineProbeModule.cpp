// A game module with one engine component: it logs its lifecycle, so the tests can watch the
// module's code run inside the engine's frame loop.
#include <string>

#include "korvel/engine/Debug.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/hotupdate/EngineRegistrar.h"

namespace {

// A base ahead of the component part, so that part does not sit at the object's own address.
struct Greeter {
  virtual ~Greeter() = default;
  virtual std::string Greeting() const = 0;
};

class GameEntryProbe final : public Greeter, public Engine::Component {
 public:
  std::string Greeting() const override { return greeting_; }

 protected:
  void Awake() override { Engine::Debug::Log("probe Awake " + Greeting()); }
  void Start() override { Engine::Debug::Log("probe Start"); }
  void Update() override {
    if (updates_ < 2) Engine::Debug::Log("probe Update " + std::to_string(++updates_));
  }
  void Deserialize(Engine::SerializedFields& fields) override { fields.Read("greeting", greeting_); }

 private:
  std::string greeting_;
  int updates_ = 0;
};

}  // namespace

KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  registrar->Register<GameEntryProbe>("GameEntryProbe");
  return 0;
}
