#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"

namespace Korvel::Assets {

/// How the files of a source folder become package entries.
///
/// Every regular file below the folder becomes one entry (files and folders whose name starts
/// with '.' are skipped). Its name is its path relative to the folder; its address is
/// `addressPrefix` + that path without its last extension, so "Code/Game.dll.bytes" is loaded as
/// "Assets/AssetPack/Code/Game.dll" and "Prefabs/GameEntry.prefab" as
/// "Assets/AssetPack/Prefabs/GameEntry". Files with the extension ".prefab" are templates, all
/// others text assets.
struct PackageSourceOptions {
  std::string addressPrefix = "Assets/AssetPack/";
};

/// Scans a source folder into manifest entries, sorted by name, with sizes and SHA-256.
/// Throws `Korvel::ArgumentError` when the folder is missing or a path is not a safe file name.
[[nodiscard]] std::vector<ManifestEntry> ScanSourceFolder(const std::filesystem::path& source,
                                                          const PackageSourceOptions& options = {});

/// What `PublishPackage` wrote.
struct PublishedPackage {
  /// Its `sequence` is the one given, or the derived one (`sequenceDerived`).
  Manifest manifest;
  bool sequenceDerived = false;
  std::filesystem::path manifestPath;
  std::filesystem::path signaturePath;
  std::filesystem::path versionPath;
};

/// Builds a content package from `source` into `output`: copies every file under its name, writes
/// the manifest of `version` with its `sequence`, its Ed25519 signature by `key`, and last the
/// version file (so a server never announces a version whose manifest is not there yet).
///
/// Devices refuse a manifest whose sequence is below the one they took last, so each publication
/// must carry a larger one. Without `sequence` it is derived (`DeriveSequence`); a given one must
/// be at least 1 and not below the sequence already published in `output`, else
/// `Korvel::ArgumentError`.
PublishedPackage PublishPackage(const std::filesystem::path& source, const std::filesystem::path& output,
                                const std::string& packageName, const std::string& version, const SigningKey& key,
                                const PackageSourceOptions& options = {},
                                std::optional<std::uint64_t> sequence = std::nullopt);

/// The sequence of the manifest that `output` currently announces for `packageName`, or 0 when it
/// announces none (or one without a sequence).
[[nodiscard]] std::uint64_t PublishedSequence(const std::filesystem::path& output, const std::string& packageName);

/// A sequence for the next publication into `output`: the current Unix time in seconds, or the
/// published sequence + 1 when that is larger (a second publication within the same second, a
/// clock set back), so publications from one folder always grow.
[[nodiscard]] std::uint64_t DeriveSequence(const std::filesystem::path& output, const std::string& packageName,
                                           std::int64_t unixSeconds);

}  // namespace Korvel::Assets
