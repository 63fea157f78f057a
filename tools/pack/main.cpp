// korvel-pack: builds and signs content packages.
//
//   korvel-pack keygen --private-key FILE --public-key FILE
//       a development Ed25519 key pair: the private key as PKCS#8 PEM (mode 0600, never
//       replaced), the public key as the Base64 text the deployment settings take
//   korvel-pack build --source DIR --output DIR --key FILE [--package NAME] [--version TEXT]
//                     [--sequence N] [--address-prefix PREFIX]
//       copies the source files, writes the manifest, its signature and the version file; the
//       manifest carries the publication's sequence, which devices never let go down: N, or
//       without --sequence the current Unix time in seconds (at least one more than the sequence
//       already published in DIR)
//   korvel-pack aot-metadata --assembly NAME --output FILE [--fingerprint HEX] [--payload FILE]
//       writes an ahead-of-time metadata file for the hot-update runtime
//
// Key material is never printed: only file paths and counts are.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "korvel/assets/Cache.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/PackageBuilder.h"
#include "korvel/hotupdate/Runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvel::Assets;

int Usage() {
  std::cerr << "usage:\n"
               "  korvel-pack keygen --private-key FILE --public-key FILE\n"
               "  korvel-pack build --source DIR --output DIR --key FILE [--package NAME] [--version TEXT]\n"
               "                    [--sequence N] [--address-prefix PREFIX]\n"
               "  korvel-pack aot-metadata --assembly NAME --output FILE [--fingerprint HEX] [--payload FILE]\n";
  return 2;
}

std::string UtcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
  return text;
}

int Keygen(std::map<std::string, std::string>& args) {
  if (args["private-key"].empty() || args["public-key"].empty()) return Usage();
  const fs::path publicPath = args["public-key"];
  if (fs::exists(publicPath)) {
    std::cerr << "korvel-pack: " << publicPath << " exists already\n";
    return 1;
  }
  SigningKey key = SigningKey::Generate();
  key.SavePem(args["private-key"]);
  WriteFileAtomically(publicPath, key.PublicKey().ToBase64() + "\n");
  std::cout << "private key written to " << args["private-key"] << " (keep it secret)\n"
            << "public key written to " << publicPath.string() << "\n";
  return 0;
}

int Build(std::map<std::string, std::string>& args) {
  if (args["source"].empty() || args["output"].empty() || args["key"].empty()) return Usage();
  const std::string package = args["package"].empty() ? "DefaultPackage" : args["package"];
  const std::string version = args["version"].empty() ? UtcStamp() : args["version"];
  PackageSourceOptions options;
  if (args.count("address-prefix") != 0) options.addressPrefix = args["address-prefix"];
  std::optional<std::uint64_t> sequence;
  if (!args["sequence"].empty()) {
    const std::string& text = args["sequence"];
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
      std::cerr << "korvel-pack: --sequence takes a whole number from 1\n";
      return 2;
    }
    sequence = std::stoull(text);
  }
  SigningKey key = SigningKey::LoadPem(args["key"]);
  PublishedPackage published = PublishPackage(args["source"], args["output"], package, version, key, options, sequence);
  std::cout << "package " << package << " version " << version << " sequence " << published.manifest.sequence
            << (published.sequenceDerived ? " (derived from the clock; --sequence N sets it)" : "") << ": "
            << published.manifest.files.size() << " files, " << published.manifest.TotalBytes() << " bytes, manifest "
            << published.manifestPath.string() << "\n";
  return 0;
}

int AotMetadata(std::map<std::string, std::string>& args) {
  if (args["assembly"].empty() || args["output"].empty()) return Usage();
  std::string payload;
  if (!args["payload"].empty()) payload = ReadWholeFile(args["payload"]);
  WriteFileAtomically(args["output"],
                      Korvel::HotUpdate::Runtime::MakeMetadata(args["assembly"], args["fingerprint"], payload));
  std::cout << "metadata for " << args["assembly"] << " written to " << args["output"] << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    args[key.substr(2)] = argv[++i];
  }
  try {
    if (command == "keygen") return Keygen(args);
    if (command == "build") return Build(args);
    if (command == "aot-metadata") return AotMetadata(args);
  } catch (const std::exception& error) {
    std::cerr << "korvel-pack: " << error.what() << "\n";
    return 1;
  }
  return Usage();
}
