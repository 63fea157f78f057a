/*
 * Keeps the process-wide settings that the rest of the SDK reads, and starts the network from
 * them. The settings are plain static members, apart from the atomic message id counter and the
 * clock, which sits in an atomic slot of its own. A NetChannel has to be assigned before StartNet,
 * which logs the version and project page and then prepares that channel.
 */
#include "korvel/sdk/KorvelSetting.h"

#include <string_view>

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/sdk/SimpleListenMessageCallback.h"

namespace Korvel::Sdk {

namespace {

// Named when a deployment names no project page of its own.
constexpr std::string_view kFallbackProjectPage = "https://korvel.example/client-sdk";

// Being a function-local static, the slot is ready even if another file's static initializer asks
// for the clock first.
std::atomic<Korvel::Clock*>& ClockSlot() {
  static std::atomic<Korvel::Clock*> slot{&Korvel::Clock::System()};
  return slot;
}

}  // namespace

std::atomic<std::int32_t> KorvelSetting::MsgIdSeq{0};
std::string KorvelSetting::Url = "ws://127.0.0.1:10100/websocket";
std::shared_ptr<KorvelLocale> KorvelSetting::Locale = std::make_shared<KorvelLocale>();
std::shared_ptr<INetChannel> KorvelSetting::NetChannel;
std::shared_ptr<IListenMessageCallback> KorvelSetting::ListenMessageCallback =
    std::make_shared<SimpleListenMessageCallback>();
std::shared_ptr<IGameConsole> KorvelSetting::GameGameConsole = std::make_shared<SimpleGameConsole>();
std::int32_t KorvelSetting::RequestCommandTimeout = 3000;
bool KorvelSetting::EnableDevMode = false;
bool KorvelSetting::EnableRequestCommandTimeStat = true;
std::string KorvelSetting::ProjectPage;

void KorvelSetting::StartNet() {
  GameGameConsole->Log(LogValue("korvelSdkVersion: " + std::string(Version)));
  // A page set by the caller wins, then the deployment's, then the fallback; the choice is stored,
  // so a later start reuses it.
  if (ProjectPage.empty()) {
    ProjectPage = Korvel::DeploymentSettings::Find(Korvel::SettingKeys::SdkProjectPage)
                      .value_or(std::string(kFallbackProjectPage));
  }
  GameGameConsole->Log(LogValue(ProjectPage));
  if (!EnableDevMode) EnableRequestCommandTimeStat = false;
  if (!NetChannel) throw Korvel::NullReferenceError("NetChannel is null");
  NetChannel->Prepare();
}

void KorvelSetting::SetLanguage(KorvelLanguage language) {
  // Any other language leaves the current Locale as it is.
  if (language != KorvelLanguage::Us) return;
  auto locale = std::make_shared<KorvelLocale>();
  locale->RequestName = "Request";
  locale->RequestCallbackName = "RequestCallback";
  locale->BroadcastName = "BroadcastCallback";
  locale->TimeName = "Time";
  locale->OtherCallbackName = "OtherCallback";
  locale->IdleCallbackName = "IdleCallback";
  Locale = std::move(locale);
}

// Only the address is kept, so the clock must outlive its use here. The release store pairs with
// the acquire load in GetClock.
void KorvelSetting::SetClock(Korvel::Clock& clock) noexcept { ClockSlot().store(&clock, std::memory_order_release); }

Korvel::Clock& KorvelSetting::GetClock() noexcept { return *ClockSlot().load(std::memory_order_acquire); }

}  // namespace Korvel::Sdk
