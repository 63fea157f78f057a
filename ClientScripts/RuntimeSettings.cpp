#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "korvel/client/CipherSettings.h"
#include "korvel/client/DeviceClock.h"
#include "korvel/common/Errors.h"

namespace Korvel::Runtime {

namespace {

std::atomic<const Clock*> installedClock{nullptr};

std::mutex cipherMutex;
std::optional<CipherKeyPair> installedPair;

}  // namespace

const Clock& DeviceClock() noexcept {
  const Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : Clock::System();
}

void SetDeviceClock(const Clock* clock) noexcept { installedClock.store(clock, std::memory_order_release); }

void CipherSettings::Install(CipherKeyPair pair) {
  std::lock_guard lock(cipherMutex);
  installedPair = std::move(pair);
}

void CipherSettings::Reset() {
  std::lock_guard lock(cipherMutex);
  installedPair.reset();
}

std::optional<CipherKeyPair> CipherSettings::Find() {
  {
    std::lock_guard lock(cipherMutex);
    if (installedPair) return installedPair;
  }
  const char* key = std::getenv("KORVEL_AES_KEY");
  const char* iv = std::getenv("KORVEL_AES_IV");
  if (key == nullptr || iv == nullptr || *key == '\0' || *iv == '\0') return std::nullopt;
  return CipherKeyPair{key, iv};
}

CipherKeyPair CipherSettings::Get() {
  std::optional<CipherKeyPair> pair = Find();
  if (!pair) throw InvalidOperationError("The deployment AES key and IV are not configured");
  return *std::move(pair);
}

}  // namespace Korvel::Runtime
