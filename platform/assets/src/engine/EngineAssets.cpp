#include "korvel/assets/EngineAssets.h"

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/MainThread.h"

namespace Korvel::Assets {
namespace {

// One frame's share of the asset system's work. Should a completion throw, the poll ends there
// and the rest stays queued: ask for another poll in the next frame before the engine logs it,
// so no completion waits for an unrelated later one to wake the loop.
void PollInFrame() {
  try {
    AssetSystem::Poll();
  } catch (...) {
    Engine::MainThread::Post(PollInFrame);
    throw;
  }
}

// The queue that was last joined, to tell whether the current one is.
std::weak_ptr<CompletionQueue>& JoinedQueue() {
  static std::weak_ptr<CompletionQueue> queue;
  return queue;
}

std::string LastPart(const std::string& address) {
  const std::size_t slash = address.find_last_of('/');
  return slash == std::string::npos ? address : address.substr(slash + 1);
}

}  // namespace

void EngineAssets::Initialize(const Clock& clock) {
  AssetSystem::Initialize(clock);
  std::shared_ptr<CompletionQueue> queue = AssetSystem::Queue();
  queue->SetWakeHandler([] { Engine::MainThread::Post(PollInFrame); });
  AssetSystem::SetWarningHandler([](const std::string& text) { Engine::Debug::LogWarning(text); });
  JoinedQueue() = queue;
}

bool EngineAssets::Joined() {
  if (!AssetSystem::Initialized()) return false;
  return JoinedQueue().lock() == AssetSystem::Queue();
}

std::shared_ptr<Engine::Prefab> EngineAssets::LoadTemplate(Package& package, const std::string& address) {
  std::shared_ptr<const LoadedAsset> asset = package.LoadAssetSync(address);
  if (!asset || asset->Kind() != AssetKind::Template) return nullptr;
  nlohmann::json root = ParseJsonOrDiscarded(asset->Text());
  if (root.is_discarded()) throw DecodingError("the template at " + address + " is not JSON");
  return std::make_shared<Engine::Prefab>(LastPart(address), std::move(root));
}

std::shared_ptr<Engine::GameObject> EngineAssets::InstantiateTemplate(
    Package& package, const std::string& address, const std::shared_ptr<Engine::GameObject>& parent) {
  std::shared_ptr<Engine::Prefab> prefab = LoadTemplate(package, address);
  if (!prefab) return nullptr;
  return Engine::Instantiate(prefab, parent);
}

}  // namespace Korvel::Assets
