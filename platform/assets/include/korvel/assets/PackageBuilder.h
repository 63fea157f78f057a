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
/// with '.' are skipped). Its name is its path relative to the folder (a publication may give it
/// its second name, see `PublishPackage`); its address is
/// `addressPrefix` + that path without its last extension, so "Code/Game.dll.bytes" is loaded as
/// "Assets/AssetPack/Code/Game.dll" and "Prefabs/GameEntry.prefab" as
/// "Assets/AssetPack/Prefabs/GameEntry". Files with the extension ".prefab" are templates, all
/// others text assets.
struct PackageSourceOptions {
  std::string addressPrefix = "Assets/AssetPack/";
};

/// Scans a source folder into manifest entries, sorted by name, with sizes and SHA-256. Only the
/// folder's own files count: below the folder nothing is read through a link, and a link there
/// (to a file or a folder, inside or outside) is refused by name, as is an unsuitable name.
/// Throws `Korvel::ArgumentError` for those and when the folder is missing, `Korvel::GeneralError`
/// when a file cannot be read.
[[nodiscard]] std::vector<ManifestEntry> ScanSourceFolder(const std::filesystem::path& source,
                                                          const PackageSourceOptions& options = {});

/// What `PublishPackage` wrote.
struct PublishedPackage {
  /// Its `sequence` is the one given, or the derived one (`sequenceDerived`).
  Manifest manifest;
  bool sequenceDerived = false;
  /// The output announced this very publication already (the same sequence and manifest bytes):
  /// nothing was written.
  bool unchanged = false;
  std::filesystem::path manifestPath;
  std::filesystem::path signaturePath;
  std::filesystem::path versionPath;
};

/// Builds a content package from `source` into `output`: the source files (`ScanSourceFolder`),
/// the manifest of `version` with its `sequence`, its Ed25519 signature by `key`, and the version
/// file that names it.
///
/// The publication appears whole or not at all. Everything is written to a staging folder inside
/// `output` and synced first; then the files move into place, then the manifest and signature,
/// and the version file last, so a server never announces a version whose files are not there.
/// A build that fails (a full disk, say) leaves the output as it was: the package it announces
/// stays whole and the build's own files are removed. The publication being replaced stays whole
/// too, for devices still fetching it: no file it names changes. A file whose content changed
/// takes its second name ("Code/Game.dll.bytes" → "Code/Game.dll.alt.bytes") while the live
/// manifest names its usual one, and unchanged files are not written at all. Nothing is removed.
///
/// Refused (`Korvel::ArgumentError`): what `ScanSourceFolder` refuses, a source file with the name
/// of one of the package's own files (its version file, manifests, signatures), an `output` that
/// is `source` or inside it, a second build into `output` at the same time (`GeneralError`), and a
/// `version` whose manifest `output` holds already with other files: a device that has that
/// version keeps its own copy of the manifest and would never load them. (The same files under a
/// new sequence, a publisher going back to an earlier version, are published.)
///
/// Devices refuse a manifest whose sequence is below the one they took last, or equal to it with
/// other bytes, so each publication must carry a larger one. A given `sequence` must be at least
/// 1 and above the sequence `output` announces, or equal to it for that very publication again
/// (then nothing is written: `unchanged`); else `Korvel::ArgumentError`. Without one it is derived
/// (`DeriveSequence`) from the clock in milliseconds, the sequence announced and, when
/// `sequenceRecord` names a file, the last sequence issued through that file, which then keeps the
/// new one: a machine's builds grow their sequences whatever folder they publish into. The record
/// is locked while it is read and written, and a given sequence larger than it is kept too.
PublishedPackage PublishPackage(const std::filesystem::path& source, const std::filesystem::path& output,
                                const std::string& packageName, const std::string& version, const SigningKey& key,
                                const PackageSourceOptions& options = {},
                                std::optional<std::uint64_t> sequence = std::nullopt,
                                const std::filesystem::path& sequenceRecord = {});

/// A version name for a publication into `output` made at `unixSeconds`: the UTC time as
/// "YYYYMMDDhhmmss", with "-2", "-3", ... added while `output` holds a manifest of that version
/// (builds within one second), so that each build gets a version of its own.
[[nodiscard]] std::string DefaultVersion(const std::filesystem::path& output, const std::string& packageName,
                                         std::int64_t unixSeconds);

/// The sequence of the manifest that `output` currently announces for `packageName`, or 0 when it
/// announces none (or one without a sequence).
[[nodiscard]] std::uint64_t PublishedSequence(const std::filesystem::path& output, const std::string& packageName);

/// A sequence for the next publication into `output`: the largest of `clockValue` (the Unix time
/// in milliseconds), the published sequence + 1 (a second publication within the same
/// millisecond, a clock set back) and `lastIssued` + 1, so publications always grow.
[[nodiscard]] std::uint64_t DeriveSequence(const std::filesystem::path& output, const std::string& packageName,
                                           std::int64_t clockValue, std::uint64_t lastIssued = 0);

}  // namespace Korvel::Assets
