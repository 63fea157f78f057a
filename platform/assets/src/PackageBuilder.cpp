/*
 * Turns a source folder into a signed package that a client can find through a version file.
 * PublishPackage checks its arguments, settles a sequence number, scans and hashes the source,
 * copies the files across, then writes manifest, signature and version file. The sequence comes
 * from the caller, or from the clock and whatever the output folder already holds. The output
 * folder is thus both the target and the record that the next publish reads back.
 */
#include "korvel/assets/PackageBuilder.h"

#include <algorithm>

#include "korvel/assets/Cache.h"
#include "korvel/common/Clock.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace {

// Tests each component of the path, so "a/.cache/b.txt" is hidden as well as ".notes". The path
// must be relative to the source, or a dotted parent folder would hide everything.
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
  // With the error_code overload a missing path yields false instead of a filesystem exception, so
  // callers get the ArgumentError.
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
    // Just the last extension is dropped: with prefix "game/", "ui/menu.prefab" gets the address
    // "game/ui/menu", and "a.b.txt" ends in "a.b". The kind test below is case-sensitive, so
    // ".PREFAB" counts as Text.
    fs::path withoutExtension = relative;
    withoutExtension.replace_extension();
    entry.address = options.addressPrefix + withoutExtension.generic_string();
    entry.kind = relative.extension() == ".prefab" ? AssetKind::Template : AssetKind::Text;
    entries.push_back(std::move(entry));
  }
  // Directory iteration has no specified order; sorting by name gives the same files the same
  // manifest order on each run.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].address == entries[i - 1].address) {
      throw ArgumentError("two files share the address " + entries[i].address, "source");
    }
  }
  return entries;
}

// Follows the version file to the manifest it names. Any failure on the way, whether a missing
// file or text that doesn't parse, gives 0, which is below every valid sequence.
std::uint64_t PublishedSequence(const fs::path& output, const std::string& packageName) {
  try {
    const std::string version = ReadVersionText(ReadWholeFile(output / VersionFileName(packageName)));
    return ReadManifest(ReadWholeFile(output / ManifestFileName(packageName, version))).sequence;
  } catch (const std::exception&) {
    return 0;  // nothing usable published there yet
  }
}

std::uint64_t DeriveSequence(const fs::path& output, const std::string& packageName, std::int64_t unixSeconds) {
  // Takes the larger of last sequence plus one and the current Unix seconds, so a clock running
  // behind still moves forward: published 150 at second 100 gives 151. Clamping to 1 first keeps a
  // negative time from becoming a huge unsigned value.
  return std::max<std::uint64_t>(PublishedSequence(output, packageName) + 1,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(unixSeconds, 1)));
}

PublishedPackage PublishPackage(const fs::path& source, const fs::path& output, const std::string& packageName,
                                const std::string& version, const SigningKey& key, const PackageSourceOptions& options,
                                std::optional<std::uint64_t> sequence) {
  if (!IsSafeVersion(packageName)) throw ArgumentError("unsuitable package name", "packageName");
  if (!IsSafeVersion(version)) throw ArgumentError("unsuitable version", "version");
  PublishedPackage published;
  published.manifest.packageName = packageName;
  published.manifest.version = version;
  if (sequence) {
    if (*sequence == 0) throw ArgumentError("a sequence starts at 1", "sequence");
    // An equal sequence passes, so the same number can be published again. This check and the scan
    // come before any write, so a refusal leaves the output as it was.
    if (const std::uint64_t before = PublishedSequence(output, packageName); *sequence < before) {
      throw ArgumentError("sequence " + std::to_string(*sequence) + " is below the sequence " + std::to_string(before) +
                              " already published in " + output.string() + ": devices would refuse it",
                          "sequence");
    }
    published.manifest.sequence = *sequence;
  } else {
    published.manifest.sequence = DeriveSequence(output, packageName, Clock::System().UnixMillis() / 1000);
    published.sequenceDerived = true;
  }
  published.manifest.files = ScanSourceFolder(source, options);
  fs::create_directories(output);
  for (const ManifestEntry& entry : published.manifest.files) {
    const fs::path target = output / fs::path(entry.name);
    fs::create_directories(target.parent_path());
    fs::copy_file(source / fs::path(entry.name), target, fs::copy_options::overwrite_existing);
  }
  // The signature covers exactly these bytes, so the same string must be both signed and written.
  const std::string manifestText = WriteManifest(published.manifest);
  published.manifestPath = output / ManifestFileName(packageName, version);
  published.signaturePath = output / SignatureFileName(packageName, version);
  published.versionPath = output / VersionFileName(packageName);
  WriteFileAtomically(published.manifestPath, manifestText);
  WriteFileAtomically(published.signaturePath, key.Sign(manifestText));
  // The version file goes last because it points readers to the manifest; by then the manifest and
  // signature it leads to are in place.
  WriteFileAtomically(published.versionPath, version + "\n");
  return published;
}

}  // namespace Korvel::Assets
