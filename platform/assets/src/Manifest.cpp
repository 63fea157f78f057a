/*
 * Reads, checks, writes and compares package manifests, and builds the names of the files that go
 * with them. Reading scans the JSON straight into manifest entries plus a parallel record of which
 * members were seen and with what type; the entries are handed over only after each has passed its
 * checks. A refused manifest throws DecodingError, while the order check returns its reason as
 * text, empty when the offer is acceptable.
 */
#include "korvel/assets/Manifest.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "detail/ManifestReader.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"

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

// Kinds other than Template are written as "text".
std::string KindText(AssetKind kind) { return kind == AssetKind::Template ? "template" : "text"; }

}  // namespace

// A linear search; the pointer leads into `files` and holds only while that vector is unchanged.
// Null means no such address.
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

// With sequence 7 installed, an offer of 5 is refused, 8 is accepted, and 7 is accepted only if
// its hash is the same. Two manifests that both have sequence 0 carry no order, so differing
// content is let through.
std::string CheckManifestOrder(const InstalledManifest& installed, const Manifest& offered,
                               std::string_view offeredSha256) {
  const std::string what = "manifest of " + offered.packageName + " " + offered.version + " (sequence " +
                           std::to_string(offered.sequence) + ")";
  const std::string than =
      "the installed " + installed.version + " (sequence " + std::to_string(installed.sequence) + ")";
  if (offered.sequence < installed.sequence) {
    return what + " is older than " + than + ": refused, the package is never rolled back";
  }
  if (offered.sequence == installed.sequence && offered.sequence != 0 && offeredSha256 != installed.sha256) {
    return what + " has the sequence of " + than + " but other content: refused";
  }
  return {};
}

// Accepts a relative path of "/"-separated parts. Empty, "." and ".." parts, backslashes, colons
// and control characters are refused, so the name cannot climb out of its folder; bytes from 0x80
// up pass, which leaves room for UTF-8.
bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 512 || name.front() == '/') return false;
  std::size_t start = 0;
  // The bound includes the end itself, so that "a/" yields a last empty part and is refused. For
  // "a/b" the parts start at 0 and 2, and start 4 ends the loop.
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

// Used for package names too, because both become part of file names: there is no slash to add a
// folder, and no leading dot, which also rules out "..".
bool IsSafeVersion(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  for (char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string VersionFileName(std::string_view packageName) { return std::string(packageName) + ".version"; }

// Package "core" at version "1.2.0" gives "core_1.2.0.manifest", and the signature name adds
// ".sig" to that.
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
  // Text of nothing but white space becomes an empty view, which the version check then refuses.
  // White space inside, as in "1.0 beta", is refused too.
  std::string_view trimmed = begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin + 1);
  if (!IsSafeVersion(trimmed)) throw DecodingError("invalid package version text");
  return std::string(trimmed);
}

namespace {

using detail::JsonScanner;
using detail::ManifestCollector;
using detail::Seen;
using detail::SeenEntry;
using detail::SeenManifest;

// An absent type means the member was not in the JSON, so missing and mistyped members get
// different messages.
void RequireType(const std::optional<Json::value_t>& type, const char* key, Json::value_t wanted,
                 const std::string& where) {
  if (!type) Refuse(where + ": missing \"" + key + "\"");
  if (*type != wanted) Refuse(where + ": \"" + key + "\" has the wrong type");
}

const Seen& Require(const Seen& member, const char* key, Json::value_t type, const std::string& where) {
  RequireType(member.type, key, type, where);
  return member;
}

}  // namespace

Manifest ReadManifest(std::string_view text) {
  // Checked before scanning, so oversized input costs no parsing.
  if (text.size() > kMaxManifestBytes) Refuse("too large");
  ManifestCollector collector;
  if (!JsonScanner(text, collector).Run()) {
    Refuse(collector.tooDeep ? "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep" : "not JSON");
  }
  SeenManifest& seen = collector.seen;
  if (!seen.rootIsObject) Refuse("not an object");

  // The format is settled before the other members, so a manifest of another format is reported as
  // such and not as missing something.
  if (Require(seen.format, "format", Json::value_t::number_unsigned, "manifest").number != kManifestFormat) {
    Refuse("unsupported format");
  }
  Manifest manifest;
  manifest.packageName = std::move(Require(seen.package, "package", Json::value_t::string, "manifest").text);
  manifest.version = std::move(Require(seen.version, "version", Json::value_t::string, "manifest").text);
  // The sequence is optional, but if present it must be an unsigned integer: -1 and 1.5 are
  // refused.
  if (seen.sequence.type) {
    if (*seen.sequence.type != Json::value_t::number_unsigned) Refuse("\"sequence\" is not a non-negative integer");
    manifest.sequence = seen.sequence.number;
  }
  if (!IsSafeVersion(manifest.packageName)) Refuse("unsafe package name");
  if (!IsSafeVersion(manifest.version)) Refuse("unsafe version");

  if (!seen.filesType) Refuse("manifest: missing \"files\"");
  if (*seen.filesType != Json::value_t::array) Refuse("manifest: \"files\" has the wrong type");
  // The entries are checked where they were read into, then taken over as they are.
  std::unordered_set<std::string_view> names;
  std::unordered_set<std::string_view> addresses;
  names.reserve(seen.files.size());
  addresses.reserve(seen.files.size());
  for (std::size_t i = 0; i < seen.files.size(); ++i) {
    // The two lists run in parallel: item i tells what was present for entry i, so the types are
    // checked before the entry's values are relied on.
    const SeenEntry& item = seen.seenFiles[i];
    const ManifestEntry& entry = seen.files[i];
    const std::string where = "file " + std::to_string(i);
    if (!item.isObject) Refuse(where + ": not an object");
    RequireType(item.name, "name", Json::value_t::string, where);
    // A size of 0 parses as unsigned; a negative one is a signed number and refused by type.
    RequireType(item.size, "size", Json::value_t::number_unsigned, where);
    RequireType(item.sha256, "sha256", Json::value_t::string, where);
    RequireType(item.address, "address", Json::value_t::string, where);
    RequireType(item.kind, "kind", Json::value_t::string, where);
    if (!item.kindKnown) Refuse(where + ": unknown kind");
    if (!IsSafeFileName(entry.name)) Refuse(where + ": name leaves the package folder or is malformed");
    if (!IsLowerHex(entry.sha256, 64)) Refuse(where + ": sha256 is not 64 lowercase hex digits");
    if (entry.address.empty() || entry.address.size() > 1024) Refuse(where + ": bad address");
    // The insert fails if the name is there already, so lookups by name or address have at most
    // one match.
    if (!names.insert(entry.name).second) Refuse(where + ": duplicate name");
    if (!addresses.insert(entry.address).second) Refuse(where + ": duplicate address");
  }
  seen.seenFiles = {};
  manifest.files = std::move(seen.files);
  return manifest;
}

std::string WriteManifest(const Manifest& manifest) {
  // Ordered JSON keeps the members as inserted, so equal manifests give the same bytes and thus
  // the same hash and signature input.
  nlohmann::ordered_json root;
  root["format"] = kManifestFormat;
  root["package"] = manifest.packageName;
  root["version"] = manifest.version;
  // Left out when 0, which the reader accepts as an absent member.
  if (manifest.sequence != 0) root["sequence"] = manifest.sequence;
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
  // Written without indentation or line breaks; the library throws if a string is not valid UTF-8.
  return root.dump();
}

}  // namespace Korvel::Assets
