#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/common/JsonFile.h"
#include "korvel/common/Mutex.h"

namespace Korvel {

/// Names of the deployment settings the system reads. A deployment names its values in a JSON
/// object file (see `DeploymentSettings`); nothing secret is compiled in.
namespace SettingKeys {
/// Game-server host per server kind: an object such as {"Official": "game.example", "Local": "127.0.0.1"}.
inline constexpr std::string_view ServerHosts = "server.hosts";
/// The AES key (Base64 of 16, 24 or 32 bytes) and IV (Base64 of 16 bytes) shared with the game server.
inline constexpr std::string_view AesKey = "aes.key";
inline constexpr std::string_view AesIv = "aes.iv";
/// Main and fallback content-delivery base URLs.
inline constexpr std::string_view ContentMainUrl = "content.main_url";
inline constexpr std::string_view ContentFallbackUrl = "content.fallback_url";
/// The Ed25519 public key (Base64 of 32 bytes) that content manifests must be signed with.
inline constexpr std::string_view ContentPublisherKey = "content.publisher_key";
/// Host of the announcement server, and the public web page opened when it cannot be reached.
inline constexpr std::string_view AnnouncementHost = "announcement.host";
inline constexpr std::string_view PublicWebPage = "public.web_page";
/// Extra certificate authority file (PEM) trusted for wss and https, besides the system store.
inline constexpr std::string_view TlsCaFile = "tls.ca_file";
/// Time limit in milliseconds for closing a game-server connection (the WebSocket client's own
/// default when not set).
inline constexpr std::string_view WebSocketCloseTimeout = "websocket.close_timeout_ms";
/// Time limits in milliseconds of the engine's web requests (the request's own defaults when not
/// set): connecting, silence once connected, and the whole request.
inline constexpr std::string_view WebRequestConnectTimeout = "web_request.connect_timeout_ms";
inline constexpr std::string_view WebRequestSilenceTimeout = "web_request.silence_timeout_ms";
inline constexpr std::string_view WebRequestTotalTimeout = "web_request.total_timeout_ms";
/// The project page the client SDK names when it starts.
inline constexpr std::string_view SdkProjectPage = "sdk.project_page";
}  // namespace SettingKeys

/// The process-wide deployment settings: values that differ per deployment (server hosts, keys,
/// content and announcement addresses).
///
/// Values come, in order of precedence, from the environment (key "aes.key" is read from
/// KORVEL_AES_KEY: upper case, '.' and '-' as '_'), from values set by the program (`Set`), and
/// from the JSON object file named by KORVEL_SETTINGS (read on first use) or loaded with
/// `LoadFile`. Settings are read at start-up and on rare occasions, never on a hot path.
///
/// Thread safety: every member may be called from any thread.
class DeploymentSettings {
 public:
  /// The value of `key` as text (a JSON string's content, any other JSON value as its JSON
  /// text), or none when it is not configured.
  static std::optional<std::string> Find(std::string_view key) {
    if (auto from_environment = FromEnvironment(key)) return from_environment;
    std::optional<nlohmann::json> value = FindJson(key);
    if (!value) return std::nullopt;
    return value->is_string() ? value->get<std::string>() : value->dump();
  }

  /// The value of `key` as JSON (an environment value is parsed as JSON when it can be, else
  /// taken as a string), or none.
  static std::optional<nlohmann::json> FindJson(std::string_view key) {
    if (auto from_environment = FromEnvironment(key)) {
      nlohmann::json parsed = ParseJsonOrDiscarded(*from_environment);
      return parsed.is_discarded() ? nlohmann::json(*from_environment) : parsed;
    }
    State& state = Instance();
    MutexLock lock(state.mutex);
    LoadFromEnvironmentFileOnce(state);
    auto it = state.values.find(std::string(key));
    if (it == state.values.end() || it->second.is_null()) return std::nullopt;
    return it->second;
  }

  /// As `Find`, but a missing setting throws `InvalidOperationError`.
  static std::string Get(std::string_view key) {
    if (auto value = Find(key)) return *std::move(value);
    throw InvalidOperationError("The deployment setting \"" + std::string(key) + "\" is not configured");
  }

  static std::string GetOr(std::string_view key, std::string fallback) {
    return Find(key).value_or(std::move(fallback));
  }

  /// Sets one value (it yields to the environment).
  static void Set(std::string_view key, nlohmann::json value) {
    State& state = Instance();
    MutexLock lock(state.mutex);
    LoadFromEnvironmentFileOnce(state);
    state.values[std::string(key)] = std::move(value);
    state.origins[std::string(key)] = "set by the program";
  }

  /// Where the value of `key` comes from, for a message about it: "in the environment variable
  /// KORVEL_AES_KEY", "in the settings file PATH" or "set by the program"; empty when it is not
  /// configured.
  static std::string Where(std::string_view key) {
    if (FromEnvironment(key)) return "in the environment variable " + EnvironmentName(key);
    State& state = Instance();
    MutexLock lock(state.mutex);
    LoadFromEnvironmentFileOnce(state);
    const auto value = state.values.find(key);
    if (value == state.values.end() || value->second.is_null()) return {};
    const auto origin = state.origins.find(key);
    return origin == state.origins.end() ? std::string() : origin->second;
  }

  /// Reads a JSON object file; its members replace values of the same keys. Throws
  /// `DecodingError` when the file cannot be read, is not JSON (naming the line and column) or is
  /// not a JSON object.
  static void LoadFile(const std::filesystem::path& path) {
    nlohmann::json document = ReadObject(path);
    State& state = Instance();
    MutexLock lock(state.mutex);
    LoadFromEnvironmentFileOnce(state);
    for (auto& [key, value] : document.items()) {
      state.values[key] = value;
      state.origins[key] = InFile(path);
    }
  }

  /// Forgets every value that was set or loaded; the KORVEL_SETTINGS file is read again on next use.
  static void Reset() {
    State& state = Instance();
    MutexLock lock(state.mutex);
    state.values.clear();
    state.origins.clear();
    state.file_read = false;
  }

  /// The environment variable that overrides `key`.
  static std::string EnvironmentName(std::string_view key) {
    std::string name = "KORVEL_";
    for (char c : key) {
      name += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
  }

  /// What a program says of a setting it cannot go without: the key, what it is for (`use`) and
  /// where to set it: the settings file (the programs' --settings FILE, else KORVEL_SETTINGS) or
  /// the environment.
  static std::string MissingMessage(std::string_view key, std::string_view use) {
    return "the deployment setting \"" + std::string(key) + "\" (" + std::string(use) +
           ") is missing: set it in the settings file (--settings FILE, else KORVEL_SETTINGS) or in the "
           "environment as " +
           EnvironmentName(key);
  }

 private:
  struct State {
    Mutex mutex;
    std::map<std::string, nlohmann::json, std::less<>> values KORVEL_GUARDED_BY(mutex);
    std::map<std::string, std::string, std::less<>> origins KORVEL_GUARDED_BY(mutex);  // as `Where` says it, by key
    bool file_read KORVEL_GUARDED_BY(mutex) = false;
  };

  static State& Instance() {
    static State state;
    return state;
  }

  static std::optional<std::string> FromEnvironment(std::string_view key) {
    const char* value = std::getenv(EnvironmentName(key).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  }

  static std::string InFile(const std::filesystem::path& path) { return "in the settings file " + path.string(); }

  static nlohmann::json ReadObject(const std::filesystem::path& path) {
    return ReadJsonObjectFile(path, "settings file");
  }

  static void LoadFromEnvironmentFileOnce(State& state) KORVEL_REQUIRES(state.mutex) {
    if (state.file_read) return;
    state.file_read = true;
    const char* path = std::getenv("KORVEL_SETTINGS");
    if (path == nullptr || *path == '\0') return;
    const nlohmann::json document = ReadObject(path);
    for (const auto& [key, value] : document.items()) {
      if (state.values.emplace(key, value).second) state.origins[key] = InFile(path);
    }
  }
};

}  // namespace Korvel
