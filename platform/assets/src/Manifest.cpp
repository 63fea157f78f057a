#include "korvel/assets/Manifest.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace {

using Json = nlohmann::json;

[[noreturn]] void Refuse(const std::string& why) { throw DecodingError("invalid manifest: " + why); }

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const Json& Member(const Json& object, const char* key, Json::value_t type, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) Refuse(where + ": missing \"" + key + "\"");
  if (it->type() != type) Refuse(where + ": \"" + key + "\" has the wrong type");
  return *it;
}

std::string KindText(AssetKind kind) { return kind == AssetKind::Template ? "template" : "text"; }

}  // namespace

const ManifestEntry* Manifest::FindByAddress(std::string_view address) const {
  for (const ManifestEntry& entry : files) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

const ManifestEntry* Manifest::FindByName(std::string_view name) const {
  for (const ManifestEntry& entry : files) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::uint64_t Manifest::TotalBytes() const {
  std::uint64_t total = 0;
  for (const ManifestEntry& entry : files) total += entry.size;
  return total;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 512 || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
    }
    start = end + 1;
  }
  return true;
}

bool IsSafeVersion(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string VersionFileName(std::string_view packageName) { return std::string(packageName) + ".version"; }

std::string ManifestFileName(std::string_view packageName, std::string_view version) {
  return std::string(packageName) + "_" + std::string(version) + ".manifest";
}

std::string SignatureFileName(std::string_view packageName, std::string_view version) {
  return ManifestFileName(packageName, version) + ".sig";
}

std::string ReadVersionText(std::string_view text) {
  const char* space = " \t\r\n";
  std::size_t begin = text.find_first_not_of(space);
  std::size_t end = text.find_last_not_of(space);
  std::string_view trimmed = begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin + 1);
  if (!IsSafeVersion(trimmed)) throw DecodingError("invalid package version text");
  return std::string(trimmed);
}

Manifest ReadManifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) Refuse("too large");
  Json root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) Refuse("not JSON");
  if (!root.is_object()) Refuse("not an object");

  const Json& format = Member(root, "format", Json::value_t::number_unsigned, "manifest");
  if (format.get<std::uint64_t>() != kManifestFormat) Refuse("unsupported format");

  Manifest manifest;
  manifest.packageName = Member(root, "package", Json::value_t::string, "manifest").get<std::string>();
  manifest.version = Member(root, "version", Json::value_t::string, "manifest").get<std::string>();
  if (!IsSafeVersion(manifest.packageName)) Refuse("unsafe package name");
  if (!IsSafeVersion(manifest.version)) Refuse("unsafe version");

  const Json& files = Member(root, "files", Json::value_t::array, "manifest");
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> addresses;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& item = files[i];
    const std::string where = "file " + std::to_string(i);
    if (!item.is_object()) Refuse(where + ": not an object");
    ManifestEntry entry;
    entry.name = Member(item, "name", Json::value_t::string, where).get<std::string>();
    // A size of 0 parses as unsigned; a negative one is a signed number and refused by type.
    entry.size = Member(item, "size", Json::value_t::number_unsigned, where).get<std::uint64_t>();
    entry.sha256 = Member(item, "sha256", Json::value_t::string, where).get<std::string>();
    entry.address = Member(item, "address", Json::value_t::string, where).get<std::string>();
    const std::string kind = Member(item, "kind", Json::value_t::string, where).get<std::string>();
    if (kind == "text") {
      entry.kind = AssetKind::Text;
    } else if (kind == "template") {
      entry.kind = AssetKind::Template;
    } else {
      Refuse(where + ": unknown kind");
    }
    if (!IsSafeFileName(entry.name)) Refuse(where + ": name leaves the package folder or is malformed");
    if (!IsLowerHex(entry.sha256, 64)) Refuse(where + ": sha256 is not 64 lowercase hex digits");
    if (entry.address.empty() || entry.address.size() > 1024) Refuse(where + ": bad address");
    if (!names.insert(entry.name).second) Refuse(where + ": duplicate name");
    if (!addresses.insert(entry.address).second) Refuse(where + ": duplicate address");
    manifest.files.push_back(std::move(entry));
  }
  return manifest;
}

std::string WriteManifest(const Manifest& manifest) {
  nlohmann::ordered_json root;
  root["format"] = kManifestFormat;
  root["package"] = manifest.packageName;
  root["version"] = manifest.version;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ManifestEntry& entry : manifest.files) {
    nlohmann::ordered_json item;
    item["name"] = entry.name;
    item["size"] = entry.size;
    item["sha256"] = entry.sha256;
    item["address"] = entry.address;
    item["kind"] = KindText(entry.kind);
    files.push_back(std::move(item));
  }
  root["files"] = std::move(files);
  return root.dump();
}

}  // namespace Korvel::Assets
