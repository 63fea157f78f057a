#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Base64.h"
#include "korvel/common/DeploymentSettings.h"

namespace Korvel {

/// The sentence that says the deployment setting `key` cannot be used: its name, where it was set
/// (`DeploymentSettings::Where`), then `why`. It never holds the setting's value.
inline std::string SettingProblem(std::string_view key, std::string_view why) {
  const std::string where = DeploymentSettings::Where(key);
  return "the deployment setting \"" + std::string(key) + "\"" + (where.empty() ? "" : " " + where) + " " +
         std::string(why);
}

/// Checks the AES pair shared with the game server, where it is set: "aes.key" must be the Base64
/// text of a 16, 24 or 32-byte key (AES-128, -192 or -256), "aes.iv" that of a 16-byte IV. One
/// sentence (`SettingProblem`) per setting that cannot be used; one that is not set is left to the
/// check for missing settings. The shell and the devserver check the pair with this before they
/// use it, so that a wrong one is named at start rather than failing the first request.
inline std::vector<std::string> CipherSettingProblems() {
  std::vector<std::string> problems;
  const auto check = [&](std::string_view key, std::initializer_list<std::size_t> sizes, const char* what) {
    const std::optional<std::string> value = DeploymentSettings::Find(key);
    if (!value) return;
    const std::string expected = std::string(": it must be the Base64 text of ") + what;
    try {
      const std::size_t size = Base64::Decode(*value).size();
      if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        problems.push_back(SettingProblem(key, "holds " + std::to_string(size) + " bytes" + expected));
      }
    } catch (const Base64FormatError&) {
      problems.push_back(SettingProblem(key, "is not Base64 text" + expected));
    }
  };
  check(SettingKeys::AesKey, {16, 24, 32}, "a 16, 24 or 32-byte AES key");
  check(SettingKeys::AesIv, {16}, "a 16-byte AES IV");
  return problems;
}

}  // namespace Korvel
