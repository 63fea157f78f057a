// korvel-pack: builds and signs content packages.
//
//   korvel-pack keygen --private-key FILE --public-key FILE
//       a development Ed25519 key pair: the private key as PKCS#8 PEM (mode 0600, never
//       replaced), the public key as the Base64 text the deployment settings take
//   korvel-pack build --source DIR --output DIR --key FILE [--package NAME] [--version TEXT]
//                     [--sequence N] [--address-prefix PREFIX]
//       publishes the source folder's own files, the manifest, its signature and the version file
//       into DIR, whole or not at all (see PublishPackage); the manifest carries the
//       publication's sequence, which devices never let go down: N, which must be above the
//       sequence DIR announces (or that very publication again), or by default the current Unix
//       time in milliseconds, at least one more than DIR's sequence and than the last sequence
//       this machine's packer issued (kept in $XDG_STATE_HOME/korvel/pack-sequence, else
//       ~/.local/state/korvel/pack-sequence). TEXT is by default the UTC time (see DefaultVersion);
//       a version DIR holds already is published again only with the same files
//   korvel-pack aot-metadata --assembly NAME --output FILE [--fingerprint HEX] [--payload FILE]
//       writes an ahead-of-time metadata file for the hot-update runtime
//
// Key material is never printed: only file paths and counts are.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "korvel/assets/Cache.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/PackageBuilder.h"
#include "korvel/hotupdate/Runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvel::Assets;

constexpr const char* kUsage =
    "usage:\n"
    "  korvel-pack keygen --private-key FILE --public-key FILE\n"
    "      a development key pair: the private key (PKCS#8 PEM, mode 0600) and the public key as the\n"
    "      Base64 text the deployment setting content.publisher_key takes\n"
    "  korvel-pack build --source DIR --output DIR --key FILE [--package NAME] [--version TEXT]\n"
    "                    [--sequence N] [--address-prefix PREFIX]\n"
    "      publishes the source folder's files, the manifest, its signature and the version file into\n"
    "      the output folder (outside the source), whole or not at all; the sequence N must be above\n"
    "      the one published there, and by default grows with every build on this machine (the last\n"
    "      one is kept in $XDG_STATE_HOME/korvel/pack-sequence, else ~/.local/state/korvel/pack-sequence)\n"
    "  korvel-pack aot-metadata --assembly NAME --output FILE [--fingerprint HEX] [--payload FILE]\n"
    "      writes an ahead-of-time metadata file for the hot-update runtime\n"
    "  korvel-pack --help | --version\n";

// The options each command takes, and which of them it needs.
struct CommandOptions {
  std::set<std::string> required;
  std::set<std::string> optional;
};

const std::map<std::string, CommandOptions>& Commands() {
  static const std::map<std::string, CommandOptions> commands = {
      {"keygen", {{"private-key", "public-key"}, {}}},
      {"build", {{"source", "output", "key"}, {"package", "version", "sequence", "address-prefix"}}},
      {"aot-metadata", {{"assembly", "output"}, {"fingerprint", "payload"}}},
  };
  return commands;
}

int Usage(const std::string& message) {
  std::cerr << "korvel-pack: " << message << "\nTry 'korvel-pack --help' for the commands.\n";
  return 2;
}

// Where this machine's packer keeps the last sequence it issued; none without a home.
fs::path SequenceRecordPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / "korvel" / "pack-sequence";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".local" / "state" / "korvel" / "pack-sequence";
  return {};
}

int Keygen(std::map<std::string, std::string>& args) {
  const fs::path privatePath = args["private-key"];
  const fs::path publicPath = args["public-key"];
  SigningKey key = SigningKey::Generate();
  key.SavePem(privatePath);
  try {
    key.PublicKey().Save(publicPath);
  } catch (const std::exception&) {
    std::error_code ignored;
    fs::remove(privatePath, ignored);  // no half of a pair is left
    throw;
  }
  std::cout << "private key written to " << privatePath.string() << " (keep it secret)\n"
            << "public key written to " << publicPath.string() << "\n";
  return 0;
}

int Build(std::map<std::string, std::string>& args) {
  const std::string package = args["package"].empty() ? "DefaultPackage" : args["package"];
  const std::string version =
      args["version"].empty() ? DefaultVersion(args["output"], package, std::time(nullptr)) : args["version"];
  PackageSourceOptions options;
  if (args.count("address-prefix") != 0) options.addressPrefix = args["address-prefix"];
  std::optional<std::uint64_t> sequence;
  if (!args["sequence"].empty()) {
    const std::string& text = args["sequence"];
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
      return Usage("--sequence takes a whole number from 1");
    }
    sequence = std::stoull(text);
  }
  SigningKey key = SigningKey::LoadPem(args["key"]);
  PublishedPackage published =
      PublishPackage(args["source"], args["output"], package, version, key, options, sequence, SequenceRecordPath());
  std::cout << "package " << package << " version " << version << " sequence " << published.manifest.sequence
            << (published.sequenceDerived ? " (derived from the clock; --sequence N sets it)" : "") << ": ";
  if (published.unchanged) {
    std::cout << "published in " << args["output"] << " already, nothing written\n";
    return 0;
  }
  std::cout << published.manifest.files.size() << " files, " << published.manifest.TotalBytes() << " bytes, manifest "
            << published.manifestPath.string() << "\n";
  return 0;
}

int AotMetadata(std::map<std::string, std::string>& args) {
  std::string payload;
  if (!args["payload"].empty()) payload = ReadWholeFile(args["payload"]);
  WriteFileAtomically(args["output"],
                      Korvel::HotUpdate::Runtime::MakeMetadata(args["assembly"], args["fingerprint"], payload));
  std::cout << "metadata for " << args["assembly"] << " written to " << args["output"] << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  // In the command's place only: `build` takes a --version of its own (the package's).
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "korvel-pack " << KORVEL_VERSION << "\n";
    return 0;
  }
  if (argc < 2) return Usage("no command given (keygen, build or aot-metadata)");
  const std::string command = argv[1];
  auto known = Commands().find(command);
  if (known == Commands().end()) return Usage("unknown command " + command);
  const CommandOptions& accepted = known->second;
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    const std::string name = key.rfind("--", 0) == 0 ? key.substr(2) : std::string();
    if (accepted.required.count(name) == 0 && accepted.optional.count(name) == 0) {
      return Usage(command + " takes no option " + key);
    }
    if (i + 1 >= argc) return Usage(key + " needs a value");
    args[name] = argv[++i];
  }
  for (const std::string& name : accepted.required) {
    if (args[name].empty()) return Usage(command + " needs --" + name);
  }
  try {
    if (command == "keygen") return Keygen(args);
    if (command == "build") return Build(args);
    return AotMetadata(args);
  } catch (const std::exception& error) {
    std::cerr << "korvel-pack: " << error.what() << "\n";
    return 1;
  }
}
