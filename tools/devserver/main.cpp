// korvel-devserver: the loopback servers that tests, benchmarks and the demo talk to.
//
// Each service (content delivery, game server) lives in its own files; this file only reads the
// options, builds the services asked for, starts them and prints every bound port on the first
// line of output as one JSON object, e.g.
//   {"content_fallback":40124,"content_main":40123,"game":40125}
// then serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContentServer.h"
#include "korvel/devserver/GameServer.h"

namespace {

void Usage() {
  std::cerr << "usage: korvel-devserver [--content-root DIR] [--content-main-port N] [--content-fallback-port N]\n"
               "                        [--content-threads N] [--content-fault FILE=KIND ...]\n"
               "                        [--game-port N] [--tls-cert CHAIN.pem --tls-key KEY.pem]\n"
               "  ports default to ephemeral ones (0); KIND is missing, 503, stall, corrupt or truncate;\n"
               "  the game server runs when --game-port is given (\"game\" in the port line)\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The WebSocket game server as one of the services: it binds when started and stops with the
// process.
class GameService final : public Korvel::DevServer::IService {
 public:
  explicit GameService(Korvel::DevServer::GameServerOptions options) : options_(std::move(options)) {}
  void Start() override { server_ = std::make_unique<Korvel::DevServer::GameServer>(options_); }
  void Stop() override { server_.reset(); }
  [[nodiscard]] std::vector<std::pair<std::string, std::uint16_t>> Ports() const override {
    if (!server_) return {};
    return {{"game", server_->Port()}};
  }

 private:
  Korvel::DevServer::GameServerOptions options_;
  std::unique_ptr<Korvel::DevServer::GameServer> server_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace Korvel::DevServer;
  std::map<std::string, std::vector<std::string>> options;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--help" || key.rfind("--", 0) != 0 || i + 1 >= argc) {
      Usage();
      return key == "--help" ? 0 : 2;
    }
    options[key.substr(2)].push_back(argv[++i]);
  }
  auto last = [&](const std::string& key, const std::string& fallback = {}) {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second.back();
  };

  std::vector<std::unique_ptr<IService>> services;
  ContentServer* content = nullptr;
  try {
    std::string contentRoot = last("content-root");
    if (!contentRoot.empty()) {
      ContentServer::Options contentOptions;
      contentOptions.root = contentRoot;
      contentOptions.mainPort = static_cast<std::uint16_t>(std::stoi(last("content-main-port", "0")));
      contentOptions.fallbackPort = static_cast<std::uint16_t>(std::stoi(last("content-fallback-port", "0")));
      contentOptions.threads = std::stoi(last("content-threads", "2"));
      auto server = std::make_unique<ContentServer>(contentOptions);
      content = server.get();
      services.push_back(std::move(server));
    }
    if (options.count("game-port") != 0) {
      GameServerOptions gameOptions;
      gameOptions.port = static_cast<std::uint16_t>(std::stoi(last("game-port", "0")));
      const std::string certFile = last("tls-cert");
      const std::string keyFile = last("tls-key");
      if (!certFile.empty() || !keyFile.empty()) gameOptions.tls = TlsIdentity{ReadFile(certFile), ReadFile(keyFile)};
      services.push_back(std::make_unique<GameService>(std::move(gameOptions)));
    }
  } catch (const std::exception& error) {
    std::cerr << "korvel-devserver: " << error.what() << "\n";
    return 2;
  }
  if (services.empty()) {
    Usage();
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any service thread starts

  nlohmann::json ports = nlohmann::json::object();
  try {
    for (auto& service : services) {
      service->Start();
      for (const auto& [name, port] : service->Ports()) ports[name] = port;
    }
  } catch (const std::exception& error) {
    std::cerr << "korvel-devserver: " << error.what() << "\n";
    return 1;
  }
  if (content != nullptr) {
    for (const std::string& rule : options["content-fault"]) {
      std::size_t equals = rule.rfind('=');
      auto fault = equals == std::string::npos ? std::nullopt : ParseContentFault(rule.substr(equals + 1));
      if (!fault) {
        std::cerr << "korvel-devserver: bad fault " << rule << "\n";
        return 2;
      }
      content->SetFault(rule.substr(0, equals), *fault);
    }
  }
  std::cout << ports.dump() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  for (auto& service : services) service->Stop();
  return 0;
}
