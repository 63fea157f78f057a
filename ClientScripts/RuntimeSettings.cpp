/*
 * Holds two process-wide choices, the device clock and the cipher key pair, each with a fallback
 * when none is installed. The clock is an atomic pointer and the pair sits behind a mutex, so both
 * may be replaced while other threads read them.
 */
#include <atomic>
#include <memory>

#include "korvel/client/CipherSettings.h"
#include "korvel/client/DeviceClock.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Mutex.h"

namespace Korvel::Runtime {

namespace {

// Not owned: an installed clock must outlive its use.
std::atomic<const Clock*> installedClock{nullptr};

Mutex cipherMutex;
std::optional<CipherKeyPair> installedPair KORVEL_GUARDED_BY(cipherMutex);

}  // namespace

const Clock& DeviceClock() noexcept {
  // Pairs with the release store, so a reader that sees the pointer also sees the finished clock.
  const Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : Clock::System();
}

void SetDeviceClock(const Clock* clock) noexcept { installedClock.store(clock, std::memory_order_release); }

void CipherSettings::Install(CipherKeyPair pair) {
  MutexLock lock(cipherMutex);
  installedPair = std::move(pair);
}

void CipherSettings::Reset() {
  MutexLock lock(cipherMutex);
  installedPair.reset();
}

std::optional<CipherKeyPair> CipherSettings::Find() {
  {
    // Held for this block only; the settings are read unlocked.
    MutexLock lock(cipherMutex);
    if (installedPair) return installedPair;
  }
  // The deployment settings (their environment overrides are KORVEL_AES_KEY and KORVEL_AES_IV).
  std::optional<std::string> key = DeploymentSettings::Find(SettingKeys::AesKey);
  std::optional<std::string> iv = DeploymentSettings::Find(SettingKeys::AesIv);
  // Half a pair counts as none.
  if (!key || !iv || key->empty() || iv->empty()) return std::nullopt;
  return CipherKeyPair{*std::move(key), *std::move(iv)};
}

CipherKeyPair CipherSettings::Get() {
  std::optional<CipherKeyPair> pair = Find();
  if (!pair) throw InvalidOperationError("The deployment AES key and IV are not configured");
  return *std::move(pair);
}

}  // namespace Korvel::Runtime
