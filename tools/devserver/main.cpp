// korvel-devserver: the loopback peer of the tests and the demo.
//
//   korvel-devserver [--game-port N] [--tls-cert CHAIN.pem --tls-key KEY.pem]
//
// Listens on 127.0.0.1 only and prints the address of each service on the first lines of its
// output (port 0 or no port: an ephemeral one), then serves until standard input closes or the
// process is terminated.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "korvel/devserver/GameServer.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- game server (WebSocket) -------------------------------------------------------------
struct GameServerArgs {
  Korvel::DevServer::GameServerOptions options;
  std::string certFile;
  std::string keyFile;

  // Takes the option at argv[i] (and its value); false when it is not a game-server option.
  bool Take(int argc, char** argv, int& i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--game-port") {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--tls-cert") {
      certFile = argv[++i];
    } else if (arg == "--tls-key") {
      keyFile = argv[++i];
    } else {
      return false;
    }
    return true;
  }

  std::unique_ptr<Korvel::DevServer::GameServer> Start() {
    if (!certFile.empty() || !keyFile.empty()) {
      options.tls = Korvel::DevServer::TlsIdentity{ReadFile(certFile), ReadFile(keyFile)};
    }
    auto server = std::make_unique<Korvel::DevServer::GameServer>(options);
    std::cout << "game " << (server->Secure() ? "wss" : "ws") << "://127.0.0.1:" << server->Port() << "/websocket"
              << std::endl;
    return server;
  }
};
// ---- end of game server ------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  try {
    GameServerArgs game;
    for (int i = 1; i < argc; ++i) {
      if (!game.Take(argc, argv, i)) {
        std::cerr << "unknown option: " << argv[i] << "\n";
        return 2;
      }
    }
    const auto gameServer = game.Start();

    // Serve until the parent closes our standard input (or kills us).
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& error) {
    std::cerr << "korvel-devserver: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
