/*
 * Handles program-wide requests: quitting, opening web pages, reporting reachability and locating
 * the data folder. Quitting goes to the world object, while the rest shares one state record that
 * the setters overwrite. An address is checked first, then handed to the installed opener or,
 * without one, to a spawned desktop program.
 */
#include "korvel/engine/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "detail/World.h"
#include "korvel/common/PrivateFolders.h"
#include "korvel/engine/Debug.h"

extern char** environ;

namespace Engine {

namespace {

struct AppState {
  std::function<void(const std::string&)> opener;
  NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  std::string persistent_path;
};

AppState& State() {
  static AppState state;
  return state;
}

// Runs the desktop's URL opener directly, with the address as its one argument.
void SpawnOpener(const std::string& url) {
  std::string program = "xdg-open";
  // No shell parses the address, so characters such as `&` or `;` in it stay plain text. The list
  // must end with a null pointer.
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    Debug::LogWarning("no program to open " + url);
    return;
  }
  // Waiting reaps the child, which would otherwise remain a zombie; a detached thread does it so
  // the caller never blocks.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

bool IsWebAddress(std::string_view url) {
  auto lower = std::string(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool scheme_ok = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  if (!scheme_ok) return false;
  const std::size_t host_start = lower.rfind("https://", 0) == 0 ? 8 : 7;
  if (url.size() <= host_start) return false;
  // Refuses spaces and control characters anywhere. Bytes are compared unsigned, so UTF-8 bytes
  // from 0x80 up pass.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

void Application::Quit() { detail::World::Get().RequestQuit(); }

bool Application::IsQuitRequested() { return detail::World::Get().quit_requested_; }

bool Application::OpenURL(std::string_view url) {
  if (!IsWebAddress(url)) {
    Debug::LogWarning("OpenURL refused a non-web address: only http and https are opened");
    return false;
  }
  std::string address(url);
  if (State().opener) {
    State().opener(address);
  } else {
    SpawnOpener(address);
  }
  // True means the address was handed on, not that a page opened.
  return true;
}

void Application::SetUrlOpener(std::function<void(const std::string&)> opener) { State().opener = std::move(opener); }

NetworkReachability Application::internetReachability() { return State().reachability; }

void Application::SetInternetReachability(NetworkReachability reachability) { State().reachability = reachability; }

std::string Application::persistentDataPath() {
  auto& path = State().persistent_path;
  if (path.empty()) {
    // The first call settles the path, and later environment changes go unnoticed. An empty
    // variable counts as unset.
    if (const char* configured = std::getenv("KORVEL_DATA_DIR"); configured != nullptr && *configured != '\0') {
      path = configured;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      path = std::string(home) + "/.local/share/korvel";
    } else {
      path = (std::filesystem::temp_directory_path() / "korvel").string();
    }
  }
  // The device's own data: readable by this user only.
  (void)Korvel::CreatePrivateFolders(path);
  return path;
}

// Creates nothing itself: the folder is made at the next `persistentDataPath()`. An empty path
// brings back the environment lookup.
void Application::SetPersistentDataPath(std::string path) { State().persistent_path = std::move(path); }

}  // namespace Engine
