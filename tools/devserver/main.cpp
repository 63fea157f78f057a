// korvel-devserver: the loopback servers that tests, benchmarks and the demo talk to.
//
// Each service (content delivery, the WebSocket game server, ...) lives in its own files; this
// file only reads the options, builds the services asked for, starts them and prints every bound
// port on the first line of output as one JSON object, e.g.
//   {"content_fallback":40124,"content_main":40123,"game":40125}
// then serves until SIGINT or SIGTERM. A service starts when one of its options is given; every
// port option takes 0 for an ephemeral port.

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ContentServer.h"
#include "GameHttpServer.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Json.h"
#include "korvel/common/SettingsCheck.h"
#include "korvel/devserver/GameServer.h"

namespace {

using namespace Korvel::DevServer;

// Takes the stream as a parameter because the text is regular output when asked for with --help,
// but goes to stderr when main finds no service to run.
void Usage(std::ostream& out) {
  // A default-constructed ConnectionLimits supplies the numbers printed below, so the help text
  // follows the struct when its defaults change.
  const ConnectionLimits defaults;
  out << "usage: korvel-devserver [content options] [game options]\n"
         "  content: --content-root DIR [--content-main-port N] [--content-fallback-port N]\n"
         "           [--content-threads N] [--content-fault FILE=KIND ...]\n"
         "           KIND is none, missing, 503, stall, corrupt, truncate or trickle\n"
         "  game:    --game-port N [--tls-cert CHAIN.pem --tls-key KEY.pem]   (ws, or wss with TLS)\n"
         "  http:    --http-port N [--required-version N] [--version-fault KIND] [--settings FILE]\n"
         "           the version check and /gonggao.json; KIND is none, 503, 500, fraction, absent, string\n"
         "           or silent (the check is never answered);\n"
         "           the AES key and IV come from the deployment settings (aes.key, aes.iv)\n"
         "  announcement: --announcement-port N [--announcement-cert CHAIN.pem --announcement-key KEY.pem]\n"
         "           /gonggao.json (and the version check) over HTTPS when given a certificate\n"
         "  limits, on every port:\n"
         "           [--header-timeout-ms N]  a request (headers and body; the TLS and WebSocket handshakes)\n"
         "                                    must be in within N ms (default "
      << defaults.headerTimeout.count()
      << ")\n"
         "           [--idle-timeout-ms N]    a kept-alive connection may wait N ms for its next request, and\n"
         "                                    a WebSocket stay silent that long (default "
      << defaults.idleTimeout.count()
      << ")\n"
         "           [--max-connections N]    open connections per port (default "
      << defaults.maxConnections
      << ")\n"
         "  --help, --version   this text, the program's version\n"
         "Prints the bound ports as one JSON object on the first line, then serves until SIGINT or SIGTERM.\n";
}

// Every option takes one value; a service starts when one of its options is given.
const std::set<std::string>& KnownOptions() {
  // Names are stored without their leading dashes, the form main uses as map keys. An option
  // missing here is rejected before any code that reads it can run.
  static const std::set<std::string> known = {"content-root",      "content-main-port", "content-fallback-port",
                                              "content-threads",   "content-fault",     "game-port",
                                              "tls-cert",          "tls-key",           "http-port",
                                              "required-version",  "version-fault",     "settings",
                                              "announcement-port", "announcement-cert", "announcement-key",
                                              "announcement-text", "header-timeout-ms", "idle-timeout-ms",
                                              "max-connections"};
  return known;
}

// Returns the exit status instead of exiting, so main can write "return BadCommandLine(...)".
// Status 2 means the command line was wrong; failures while loading or starting give 1.
int BadCommandLine(const std::string& message) {
  std::cerr << "korvel-devserver: " << message << "\nTry 'korvel-devserver --help' for the options.\n";
  return 2;
}

// A whole number option within [low, high], or a message saying what it must be.
int Number(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  // from_chars skips no blanks and accepts no plus sign. It stops at the first character that
  // doesn't fit, so "80x" yields 80 with end at the "x" and only the end check rejects it. A
  // number too big for int comes back as an error, not as a wrapped value. Both bounds are
  // inclusive.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    // The exception type matters: main turns invalid_argument into a command-line error with
    // status 2, and other exceptions into status 1.
    throw std::invalid_argument("--" + option + " takes a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

// A deployment setting the service cannot start without, or a message saying where to set it.
std::string RequiredSetting(std::string_view key, std::string_view use) {
  if (auto value = Korvel::DeploymentSettings::Find(key)) return *std::move(value);
  throw std::runtime_error(Korvel::DeploymentSettings::MissingMessage(key, use));
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, with no line-ending translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The WebSocket game server runs from construction; this adapter gives it the service shape.
class GameService final : public IService {
 public:
  explicit GameService(GameServerOptions options) : options_(std::move(options)) {}
  // Passes a copy of options_, which stays intact, so Start after Stop builds a new server with
  // the same settings. A port that cannot be bound makes the constructor throw, and server_ keeps
  // its former value.
  void Start() override { server_ = std::make_unique<GameServer>(options_); }
  // Destroying the server is what ends it; resetting an already empty pointer does nothing, which
  // makes a second Stop harmless.
  void Stop() override { server_.reset(); }
  [[nodiscard]] std::vector<std::pair<std::string, std::uint16_t>> Ports() const override {
    // Dereferences server_, which is null before Start and after Stop, so call this only between
    // the two.
    return {{"game", server_->Port()}};
  }

 private:
  GameServerOptions options_;
  std::unique_ptr<GameServer> server_;
};

}  // namespace

int main(int argc, char** argv) {
  // Keeps every value given for an option, in order. Single-valued options use the last one;
  // content-fault uses them all.
  std::map<std::string, std::vector<std::string>> options;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--help" || key == "-h") {
      Usage(std::cout);
      return 0;
    }
    if (key == "--version") {
      std::cout << "korvel-devserver " << KORVEL_VERSION << "\n";
      return 0;
    }
    // rfind with position 0 can match only at the start, so it is a prefix test; it also
    // guarantees that substr(2) is in range.
    if (key.rfind("--", 0) != 0 || KnownOptions().count(key.substr(2)) == 0)
      return BadCommandLine("unknown option " + key);
    if (i + 1 >= argc) return BadCommandLine(key + " needs a value");
    // The next argument is taken as the value whatever it looks like: "--game-port --help" stores
    // "--help" as the port, which Number later rejects. An entry is created together with its
    // first value, so back() in last has something to return.
    options[key.substr(2)].push_back(argv[++i]);
  }
  auto has = [&](const std::string& key) { return options.count(key) != 0; };
  // Returns a string by value, so the result outlives a temporary passed as fallback.
  auto last = [&](const std::string& key, const std::string& fallback = {}) {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second.back();
  };

  std::vector<std::unique_ptr<IService>> services;
  // A non-owning pointer kept because SetFault for content is not part of IService. It stays valid
  // while services grows, since the vector moves the unique_ptr and not the server.
  ContentServer* content = nullptr;
  try {
    ConnectionLimits limits;
    // The default goes through Number as text too, so given and default values take one path. The
    // limits are checked even when no service is asked for.
    limits.headerTimeout = std::chrono::milliseconds(Number(
        "header-timeout-ms", last("header-timeout-ms", std::to_string(limits.headerTimeout.count())), 1, 86'400'000));
    limits.idleTimeout = std::chrono::milliseconds(
        Number("idle-timeout-ms", last("idle-timeout-ms", std::to_string(limits.idleTimeout.count())), 1, 86'400'000));
    limits.maxConnections =
        Number("max-connections", last("max-connections", std::to_string(limits.maxConnections)), 1, 1'000'000);
    std::string contentRoot = last("content-root");
    // Only a non-empty content-root creates this service; the other content options merely adjust
    // it.
    if (!contentRoot.empty()) {
      ContentServer::Options contentOptions;
      contentOptions.root = contentRoot;
      contentOptions.limits = limits;
      // The range check comes first, so the narrowing cast cannot change the value: 65536 is
      // rejected instead of becoming 0.
      contentOptions.mainPort =
          static_cast<std::uint16_t>(Number("content-main-port", last("content-main-port", "0"), 0, 65535));
      contentOptions.fallbackPort =
          static_cast<std::uint16_t>(Number("content-fallback-port", last("content-fallback-port", "0"), 0, 65535));
      contentOptions.threads = Number("content-threads", last("content-threads", "2"), 1, 256);
      auto server = std::make_unique<ContentServer>(contentOptions);
      content = server.get();
      services.push_back(std::move(server));
    }
    if (has("game-port")) {
      GameServerOptions gameOptions;
      gameOptions.port = static_cast<std::uint16_t>(Number("game-port", last("game-port"), 0, 65535));
      gameOptions.limits = limits;
      // Either option alone enters this branch, and the absent one becomes an empty path that
      // ReadFile cannot open, so half a pair ends with status 1.
      if (has("tls-cert") || has("tls-key")) {
        gameOptions.tls = TlsIdentity{ReadFile(last("tls-cert")), ReadFile(last("tls-key"))};
      }
      services.push_back(std::make_unique<GameService>(std::move(gameOptions)));
    }
    // Must precede the cipher check and RequiredSetting below, which read the deployment settings.
    if (has("settings")) Korvel::DeploymentSettings::LoadFile(last("settings"));
    if (has("http-port") || has("announcement-port")) {
      const std::vector<std::string> problems = Korvel::CipherSettingProblems();
      // Prints all the problems before giving up, so they can be corrected in one go.
      for (const auto& problem : problems) std::cerr << "korvel-devserver: " << problem << "\n";
      if (!problems.empty()) return 1;
    }
    // Builds the options both HTTP services share; they differ in port, port name and TLS. The
    // port name becomes the key in the printed JSON, so it must be unique among the services.
    auto httpOptions = [&](const std::string& portOption, const std::string& portName) {
      GameHttpServer::Options http;
      http.port = static_cast<std::uint16_t>(Number(portOption, last(portOption), 0, 65535));
      http.portName = portName;
      http.limits = limits;
      http.base64Key =
          RequiredSetting(Korvel::SettingKeys::AesKey, "the AES key of the version check, Base64 of 32 bytes");
      http.base64IV =
          RequiredSetting(Korvel::SettingKeys::AesIv, "the AES IV of the version check, Base64 of 16 bytes");
      http.requiredVersion = Number("required-version", last("required-version", "1"), 0, 2147483647);
      if (has("announcement-text")) http.announcement.description = last("announcement-text");
      return http;
    };
    // Parsed whether or not an HTTP service was requested, so an unknown kind is always an error.
    std::optional<VersionFault> versionFault = ParseVersionFault(last("version-fault", "none"));
    if (!versionFault) throw std::invalid_argument("unknown --version-fault " + last("version-fault"));
    if (has("http-port")) {
      auto server = std::make_unique<GameHttpServer>(httpOptions("http-port", "http"));
      // Set before Start, so the fault is in place for the first request.
      server->SetFault(*versionFault);
      services.push_back(std::move(server));
    }
    if (has("announcement-port")) {
      GameHttpServer::Options announcement = httpOptions("announcement-port", "announcement");
      if (has("announcement-cert") || has("announcement-key")) {
        announcement.tls = TlsIdentity{ReadFile(last("announcement-cert")), ReadFile(last("announcement-key"))};
      }
      auto server = std::make_unique<GameHttpServer>(std::move(announcement));
      server->SetFault(*versionFault);
      services.push_back(std::move(server));
    }
  } catch (const std::invalid_argument& error) {
    // This handler has to stand before the std::exception one, a base of invalid_argument that
    // would otherwise catch it and give status 1 without the help hint.
    return BadCommandLine(error.what());
  } catch (const std::exception& error) {
    std::cerr << "korvel-devserver: " << error.what() << "\n";
    return 1;
  }
  if (services.empty()) {  // nothing asked for: the usage, as with no arguments at all
    Usage(std::cerr);
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask. With the signals blocked everywhere, one that arrives during
  // startup stays pending until sigwait takes it, instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any service thread starts

  // Starts as an object, not null. Its keys are kept sorted, so the printed order does not depend
  // on the start order.
  nlohmann::json ports = nlohmann::json::object();
  try {
    for (auto& service : services) {
      service->Start();
      // Read only after Start, when a requested port 0 has become a real number.
      for (const auto& [name, port] : service->Ports()) ports[name] = port;
    }
  } catch (const std::exception& error) {
    std::cerr << "korvel-devserver: " << error.what() << "\n";
    return 1;
  }
  if (content != nullptr) {
    for (const std::string& rule : options["content-fault"]) {
      // Splits at the last '=', so the file name may contain one: "a=b.bin=503" gives file
      // "a=b.bin" and kind "503".
      std::size_t equals = rule.rfind('=');
      auto fault = equals == std::string::npos ? std::nullopt : ParseContentFault(rule.substr(equals + 1));
      if (!fault)
        return BadCommandLine("--content-fault takes FILE=KIND (missing, 503, stall, corrupt, truncate or trickle), not " +
                              rule);
      content->SetFault(rule.substr(0, equals), *fault);
    }
  }
  // Printed after all services are up and the content faults are set, so a client that waits for
  // this line meets both. endl flushes; otherwise a parent reading through a pipe could wait
  // forever while the program sits in sigwait.
  std::cout << ports.dump() << std::endl;

  int received = 0;
  // Blocks the main thread until either signal arrives; the services then stop in the order they
  // were started.
  sigwait(&signals, &received);
  for (auto& service : services) service->Stop();
  return 0;
}
