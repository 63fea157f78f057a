#include "korvel/assets/PackageBuilder.h"

#include <algorithm>

#include "korvel/assets/Cache.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace {

bool Hidden(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (!text.empty() && text.front() == '.') return true;
  }
  return false;
}

}  // namespace

std::vector<ManifestEntry> ScanSourceFolder(const fs::path& source, const PackageSourceOptions& options) {
  std::error_code error;
  if (!fs::is_directory(source, error)) throw ArgumentError("not a folder: " + source.string(), "source");
  std::vector<ManifestEntry> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = item.path().lexically_relative(source);
    if (Hidden(relative)) continue;
    ManifestEntry entry;
    entry.name = relative.generic_string();
    if (!IsSafeFileName(entry.name)) throw ArgumentError("unsuitable file name: " + entry.name, "source");
    entry.size = item.file_size();
    entry.sha256 = Sha256::HexOfFile(item.path());
    fs::path withoutExtension = relative;
    withoutExtension.replace_extension();
    entry.address = options.addressPrefix + withoutExtension.generic_string();
    entry.kind = relative.extension() == ".prefab" ? AssetKind::Template : AssetKind::Text;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].address == entries[i - 1].address) {
      throw ArgumentError("two files share the address " + entries[i].address, "source");
    }
  }
  return entries;
}

PublishedPackage PublishPackage(const fs::path& source, const fs::path& output, const std::string& packageName,
                                const std::string& version, const SigningKey& key,
                                const PackageSourceOptions& options) {
  if (!IsSafeVersion(packageName)) throw ArgumentError("unsuitable package name", "packageName");
  if (!IsSafeVersion(version)) throw ArgumentError("unsuitable version", "version");
  PublishedPackage published;
  published.manifest.packageName = packageName;
  published.manifest.version = version;
  published.manifest.files = ScanSourceFolder(source, options);
  fs::create_directories(output);
  for (const ManifestEntry& entry : published.manifest.files) {
    const fs::path target = output / fs::path(entry.name);
    fs::create_directories(target.parent_path());
    fs::copy_file(source / fs::path(entry.name), target, fs::copy_options::overwrite_existing);
  }
  const std::string manifestText = WriteManifest(published.manifest);
  published.manifestPath = output / ManifestFileName(packageName, version);
  published.signaturePath = output / SignatureFileName(packageName, version);
  published.versionPath = output / VersionFileName(packageName);
  WriteFileAtomically(published.manifestPath, manifestText);
  WriteFileAtomically(published.signaturePath, key.Sign(manifestText));
  WriteFileAtomically(published.versionPath, version + "\n");
  return published;
}

}  // namespace Korvel::Assets
