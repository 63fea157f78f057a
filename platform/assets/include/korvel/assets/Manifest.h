#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvel::Assets {

/// What an asset is, which decides how it is loaded: a text asset yields its bytes, a template is
/// instantiated into the scene by the engine.
enum class AssetKind { Text, Template };

/// One file of a content package.
struct ManifestEntry {
  /// The file's name inside the package folder, the cache folder and after the base URL; a
  /// relative path with '/' separators that stays inside the folder (see `IsSafeFileName`).
  std::string name;
  /// Exact size in bytes.
  std::uint64_t size = 0;
  /// SHA-256 of the content as 64 lowercase hex digits.
  std::string sha256;
  /// The address the game loads the asset by, e.g. "Assets/AssetPack/Code/Game.dll".
  std::string address;
  AssetKind kind = AssetKind::Text;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

/// The list of files of one version of one package. Its bytes are what the publisher signs.
struct Manifest {
  std::string packageName;
  /// The publisher's name for this version; any safe text (`IsSafeVersion`), not ordered.
  std::string version;
  /// The publisher's order of versions: each publication carries a larger number than the one
  /// before, and the device refuses to go back to a smaller one (see `CheckManifestOrder`).
  /// 0 stands for none: a manifest of an older publisher without the member reads as 0, and a
  /// manifest with sequence 0 is written without it.
  std::uint64_t sequence = 0;
  std::vector<ManifestEntry> files;

  /// The entry loaded by `address`, or none.
  [[nodiscard]] const ManifestEntry* FindByAddress(std::string_view address) const;
  /// The entry named `name`, or none.
  [[nodiscard]] const ManifestEntry* FindByName(std::string_view name) const;
  [[nodiscard]] std::uint64_t TotalBytes() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// The manifest format version written by `WriteManifest` and the only one `ReadManifest` accepts.
inline constexpr int kManifestFormat = 1;

/// Largest manifest text accepted; anything bigger is refused before parsing.
inline constexpr std::size_t kMaxManifestBytes = 16u * 1024 * 1024;

/// Reads a manifest from its JSON text and checks every entry: names are safe relative paths
/// (`IsSafeFileName`), unique, with a 64-hex-digit SHA-256; addresses are non-empty and unique;
/// package name and version are safe (`IsSafeVersion`); "sequence", when present, is a
/// non-negative integer. Members it does not know are ignored; text nested deeper than
/// `Korvel::kMaxJsonDepth` is refused. Throws `Korvel::DecodingError` naming the first fault. It
/// does not check the signature: callers verify the bytes first (`VerifyManifestSignature`).
/// Thread safety: pure, any thread.
[[nodiscard]] Manifest ReadManifest(std::string_view json);

/// The manifest's canonical JSON text (keys in fixed order, no white space), as `korvel-pack` signs it.
[[nodiscard]] std::string WriteManifest(const Manifest& manifest);

/// The manifest a device has taken last for a package: what a newer offer is checked against.
struct InstalledManifest {
  std::uint64_t sequence = 0;
  std::string version;
  /// SHA-256 of the manifest file's bytes, 64 lowercase hex digits.
  std::string sha256;

  friend bool operator==(const InstalledManifest&, const InstalledManifest&) = default;
};

/// Why the verified manifest `offered` (whose file bytes hash to `offeredSha256`) may not replace
/// `installed`, or empty when it may. Refused: a sequence lower than the installed one (a
/// rollback to older code), and the installed sequence with other bytes (a mix of two
/// publications). Sequence 0 on both sides means that no order was ever signed: accepted, as
/// before sequences existed. Pure; any thread.
[[nodiscard]] std::string CheckManifestOrder(const InstalledManifest& installed, const Manifest& offered,
                                             std::string_view offeredSha256);

/// True for a relative path that cannot leave the folder it is joined to: non-empty, at most 512
/// bytes, '/'-separated components that are neither empty, "." nor "..", no leading '/', no
/// backslash, colon or control character (so no drive letters, no alternate separators, no line
/// breaks in logs or index files).
[[nodiscard]] bool IsSafeFileName(std::string_view name);

/// True for a package name or version that may be used inside a file name: 1 to 64 characters out
/// of letters, digits, '.', '-' and '_', not starting with '.'.
[[nodiscard]] bool IsSafeVersion(std::string_view text);

/// File names of a package's published files, relative to the base URL or a package folder.
/// The version file holds the current version text (surrounding white space ignored).
[[nodiscard]] std::string VersionFileName(std::string_view packageName);
/// The manifest of one version.
[[nodiscard]] std::string ManifestFileName(std::string_view packageName, std::string_view version);
/// The detached Ed25519 signature (64 raw bytes) over the manifest file's exact bytes.
[[nodiscard]] std::string SignatureFileName(std::string_view packageName, std::string_view version);

/// Reads a version file's text: trims white space and checks it with `IsSafeVersion`.
/// Throws `Korvel::DecodingError` when it is not a usable version.
[[nodiscard]] std::string ReadVersionText(std::string_view text);

}  // namespace Korvel::Assets
