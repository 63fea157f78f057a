#include "korvel/assets/Manifest.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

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
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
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

namespace {

// A member as the manifest reader saw it: its JSON type (none when absent) and its value.
struct Seen {
  std::optional<Json::value_t> type;
  std::string text;
  std::uint64_t number = 0;
};

struct SeenEntry {
  bool isObject = true;
  Seen name, size, sha256, address, kind;
};

struct SeenManifest {
  bool rootIsObject = false;
  Seen format, package, version, sequence;
  std::optional<Json::value_t> filesType;
  std::vector<SeenEntry> files;
};

// Collects the members the manifest is read from in one pass over the text, without building a
// document (a manifest of thousands of files is read at every start). Unknown members and their
// values, however deep, are passed over; a member given twice keeps its last value, as a
// document would.
class ManifestCollector final : public nlohmann::json_sax<Json> {
 public:
  SeenManifest seen;

  bool null() override { return Scalar(Json::value_t::null); }
  bool boolean(bool) override { return Scalar(Json::value_t::boolean); }
  bool number_integer(number_integer_t) override { return Scalar(Json::value_t::number_integer); }
  bool number_unsigned(number_unsigned_t value) override {
    if (Seen* into = Target()) into->number = value;
    return Scalar(Json::value_t::number_unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Json::value_t::number_float); }
  bool string(string_t& value) override {
    if (Seen* into = Target()) into->text = std::move(value);
    return Scalar(Json::value_t::string);
  }
  bool binary(binary_t&) override { return Scalar(Json::value_t::binary); }

  bool start_object(std::size_t) override { return Open(Json::value_t::object); }
  bool start_array(std::size_t) override { return Open(Json::value_t::array); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    key_ = Key::Other;
    if (stack_.back() == Level::Root) {
      if (name == "format")
        key_ = Key::Format;
      else if (name == "package")
        key_ = Key::Package;
      else if (name == "version")
        key_ = Key::Version;
      else if (name == "sequence")
        key_ = Key::Sequence;
      else if (name == "files")
        key_ = Key::Files;
    } else if (stack_.back() == Level::Entry) {
      if (name == "name")
        key_ = Key::Name;
      else if (name == "size")
        key_ = Key::Size;
      else if (name == "sha256")
        key_ = Key::Sha256;
      else if (name == "address")
        key_ = Key::Address;
      else if (name == "kind")
        key_ = Key::Kind;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where the parser is: in the root object, the files array, one entry, or a value passed over.
  enum class Level { Root, Files, Entry, Skipped };
  enum class Key { Other, Format, Package, Version, Sequence, Files, Name, Size, Sha256, Address, Kind };

  // The member the next value belongs to, or none.
  Seen* Target() {
    if (stack_.empty()) return nullptr;
    switch (stack_.back()) {
      case Level::Root:
        switch (key_) {
          case Key::Format:
            return &seen.format;
          case Key::Package:
            return &seen.package;
          case Key::Version:
            return &seen.version;
          case Key::Sequence:
            return &seen.sequence;
          default:
            return nullptr;
        }
      case Level::Entry: {
        SeenEntry& entry = seen.files.back();
        switch (key_) {
          case Key::Name:
            return &entry.name;
          case Key::Size:
            return &entry.size;
          case Key::Sha256:
            return &entry.sha256;
          case Key::Address:
            return &entry.address;
          case Key::Kind:
            return &entry.kind;
          default:
            return nullptr;
        }
      }
      default:
        return nullptr;
    }
  }

  // A value of `type` arrives where the current level expects one.
  void Arrives(Json::value_t type) {
    if (stack_.empty()) return;  // the root itself, not an object
    if (stack_.back() == Level::Files) {
      seen.files.push_back(SeenEntry{});
      seen.files.back().isObject = type == Json::value_t::object;
      return;
    }
    if (stack_.back() == Level::Root && key_ == Key::Files) {
      seen.filesType = type;
      seen.files.clear();
      return;
    }
    if (Seen* into = Target()) into->type = type;
  }

  bool Scalar(Json::value_t type) {
    Arrives(type);
    return true;
  }

  bool Open(Json::value_t type) {
    Level level = Level::Skipped;
    if (stack_.empty()) {
      seen.rootIsObject = type == Json::value_t::object;
      level = seen.rootIsObject ? Level::Root : Level::Skipped;
    } else if (stack_.back() == Level::Files) {
      level = type == Json::value_t::object ? Level::Entry : Level::Skipped;
    } else if (stack_.back() == Level::Root && key_ == Key::Files && type == Json::value_t::array) {
      level = Level::Files;
    }
    if (!stack_.empty() && stack_.back() != Level::Skipped) Arrives(type);
    stack_.push_back(level);
    key_ = Key::Other;
    return true;
  }

  bool Close() {
    stack_.pop_back();
    key_ = Key::Other;
    return true;
  }

  std::vector<Level> stack_;
  Key key_ = Key::Other;
};

const Seen& Require(const Seen& member, const char* key, Json::value_t type, const std::string& where) {
  if (!member.type) Refuse(where + ": missing \"" + key + "\"");
  if (*member.type != type) Refuse(where + ": \"" + key + "\" has the wrong type");
  return member;
}

}  // namespace

Manifest ReadManifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) Refuse("too large");
  ManifestCollector collector;
  if (!Json::sax_parse(text.begin(), text.end(), &collector)) Refuse("not JSON");
  SeenManifest& seen = collector.seen;
  if (!seen.rootIsObject) Refuse("not an object");

  if (Require(seen.format, "format", Json::value_t::number_unsigned, "manifest").number != kManifestFormat) {
    Refuse("unsupported format");
  }
  Manifest manifest;
  manifest.packageName = std::move(Require(seen.package, "package", Json::value_t::string, "manifest").text);
  manifest.version = std::move(Require(seen.version, "version", Json::value_t::string, "manifest").text);
  if (seen.sequence.type) {
    if (*seen.sequence.type != Json::value_t::number_unsigned) Refuse("\"sequence\" is not a non-negative integer");
    manifest.sequence = seen.sequence.number;
  }
  if (!IsSafeVersion(manifest.packageName)) Refuse("unsafe package name");
  if (!IsSafeVersion(manifest.version)) Refuse("unsafe version");

  if (!seen.filesType) Refuse("manifest: missing \"files\"");
  if (*seen.filesType != Json::value_t::array) Refuse("manifest: \"files\" has the wrong type");
  std::unordered_set<std::string_view> names;
  std::unordered_set<std::string_view> addresses;
  names.reserve(seen.files.size());
  addresses.reserve(seen.files.size());
  manifest.files.reserve(seen.files.size());
  for (std::size_t i = 0; i < seen.files.size(); ++i) {
    SeenEntry& item = seen.files[i];
    const std::string where = "file " + std::to_string(i);
    if (!item.isObject) Refuse(where + ": not an object");
    ManifestEntry entry;
    entry.name = std::move(Require(item.name, "name", Json::value_t::string, where).text);
    // A size of 0 parses as unsigned; a negative one is a signed number and refused by type.
    entry.size = Require(item.size, "size", Json::value_t::number_unsigned, where).number;
    entry.sha256 = std::move(Require(item.sha256, "sha256", Json::value_t::string, where).text);
    entry.address = std::move(Require(item.address, "address", Json::value_t::string, where).text);
    const std::string& kind = Require(item.kind, "kind", Json::value_t::string, where).text;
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
    manifest.files.push_back(std::move(entry));
    // The views point into the entry's strings, which stay where they are as the vector grows no
    // further (reserved above).
    if (!names.insert(manifest.files.back().name).second) Refuse(where + ": duplicate name");
    if (!addresses.insert(manifest.files.back().address).second) Refuse(where + ": duplicate address");
  }
  return manifest;
}

std::string WriteManifest(const Manifest& manifest) {
  nlohmann::ordered_json root;
  root["format"] = kManifestFormat;
  root["package"] = manifest.packageName;
  root["version"] = manifest.version;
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
  return root.dump();
}

}  // namespace Korvel::Assets
