/*
 * Turns a source folder into a signed publication in an output folder. PublishPackage drives it:
 * it scans and hashes the files, settles the sequence, gives each file a name that leaves the live
 * publication's files intact, and then stages the files, manifest, signature and version text for
 * one commit. The refusals come before the staging, so a rejected build stages nothing. Sequences
 * have to grow from one publication to the next, since devices refuse an older one, and an
 * optional record keeps the last one issued on this machine.
 */
#include "korvel/assets/PackageBuilder.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "detail/Publication.h"
#include "detail/SourceFolder.h"
#include "korvel/assets/Cache.h"
#include "korvel/common/Clock.h"
#include "korvel/common/Errors.h"
#include "korvel/common/FileDescriptor.h"
#include "korvel/common/PrivateFolders.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace {

// The entry of the source file `name` with its content.
ManifestEntry EntryFor(const std::string& name, const detail::FileDigest& digest, const PackageSourceOptions& options) {
  ManifestEntry entry;
  entry.name = name;
  entry.size = digest.size;
  entry.sha256 = digest.sha256;
  // The address is the prefix plus the name without its last extension: with prefix "x/",
  // "ui/menu.prefab" becomes "x/ui/menu", and "Code/Game.dll.bytes" keeps its inner ".dll".
  fs::path withoutExtension = name;
  withoutExtension.replace_extension();
  entry.address = options.addressPrefix + withoutExtension.generic_string();
  entry.kind = fs::path(name).extension() == ".prefab" ? AssetKind::Template : AssetKind::Text;
  return entry;
}

// Every file of the source folder as an entry under its own name, sorted by name.
std::vector<ManifestEntry> ReadEntries(const detail::SourceFolder& source, const PackageSourceOptions& options) {
  std::vector<ManifestEntry> entries;
  for (const std::string& name : source.FileNames()) {
    const FileDescriptor file = source.Open(name);
    entries.push_back(EntryFor(name, detail::DigestOf(file.Get(), (source.Path() / name).string()), options));
  }
  // Sorting pointers brings equal addresses side by side and leaves the entries in name order.
  // Files that differ only in their extension collide: "a.txt" and "a.prefab" both get the address
  // "a".
  std::vector<const ManifestEntry*> byAddress;
  for (const ManifestEntry& entry : entries) byAddress.push_back(&entry);
  std::sort(byAddress.begin(), byAddress.end(), [](auto* a, auto* b) { return a->address < b->address; });
  for (std::size_t i = 1; i < byAddress.size(); ++i) {
    if (byAddress[i]->address == byAddress[i - 1]->address) {
      throw ArgumentError("two files share the address " + byAddress[i]->address + ": " + byAddress[i - 1]->name +
                              " and " + byAddress[i]->name,
                          "source");
    }
  }
  return entries;
}

// True for the names of the package's own files in the output: its version file, manifests and
// signatures.
bool IsPackageFileName(const std::string& name, const std::string& packageName) {
  if (name == VersionFileName(packageName)) return true;
  auto endsWith = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Manifests lie at the top of the output, so a name with a folder in it cannot be one. For
  // package "P", "P_1.manifest" counts and "sub/P_1.manifest" does not.
  return name.find('/') == std::string::npos && name.rfind(packageName + "_", 0) == 0 &&
         (endsWith(".manifest") || endsWith(".manifest.sig"));
}

// Drops a trailing slash, so "a/b/" becomes "a/b". The empty last component it would leave behind
// would upset the comparison by components below. The root path is left as it is.
fs::path Normal(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// An output in the source would be packed into the next build as content.
void RefuseOutputInsideSource(const fs::path& source, const fs::path& output) {
  std::error_code error;
  const fs::path from = Normal(fs::canonical(source, error));
  if (error) return;
  // The output may not exist yet, so the weak form resolves links in the part that does and keeps
  // the rest as written.
  const fs::path into = Normal(fs::weakly_canonical(fs::absolute(output), error));
  if (error) return;
  // Compares whole components and not characters: with the source "/a/src", the output
  // "/a/src/out" is refused, while "/a/src2" is accepted.
  const auto [inFrom, inInto] = std::mismatch(from.begin(), from.end(), into.begin(), into.end());
  if (inFrom != from.end()) return;
  if (inInto == into.end()) {
    throw ArgumentError("the output folder " + output.string() +
                            " is the source folder: choose an output folder outside " + source.string(),
                        "output");
  }
  throw ArgumentError(
      "the output folder " + output.string() + " lies inside the source folder " + source.string() +
          ": each build would publish the ones before it as content; choose an output folder outside it",
      "output");
}

// The second name of a package file, for a publication whose live predecessor names the usual one
// with other content: "Code/Game.dll.bytes" → "Code/Game.dll.alt.bytes".
std::string SecondName(const std::string& name) {
  const fs::path path(name);
  return (path.parent_path() / (path.stem().string() + ".alt" + path.extension().string())).generic_string();
}

// Gives each entry the name it is published under, and tells which must be written. A name the
// live manifest gives other content is never taken, so its devices still find their files.
std::vector<bool> ChooseNames(std::vector<ManifestEntry>& entries, const detail::Publication& publication,
                              const std::string& packageName) {
  // Holds pointers into the live manifest, which belongs to `publication` and has to outlive this
  // map.
  std::map<std::string, const ManifestEntry*> live;
  if (publication.Live()) {
    for (const ManifestEntry& entry : publication.Live()->files) live.emplace(entry.name, &entry);
  }
  std::set<std::string> taken;
  std::vector<bool> write;
  for (ManifestEntry& entry : entries) {
    const std::string names[] = {entry.name, SecondName(entry.name)};
    const std::string* chosen = nullptr;
    bool unchanged = false;
    // The first pass looks for a name under which the same content is already published and
    // present, so that the file need not be written again. Both names are tried, as an earlier
    // build may have used the second.
    for (const std::string& name : names) {
      auto known = live.find(name);
      if (taken.count(name) == 0 && known != live.end() && known->second->sha256 == entry.sha256 &&
          known->second->size == entry.size && publication.HasFile(name, entry.size)) {
        chosen = &name;
        unchanged = true;
        break;
      }
    }
    // The second pass takes the first free name. If "a.txt" is live with other content, the new
    // file becomes "a.alt.txt"; when the content changes once more, "a.alt.txt" is the live one
    // and "a.txt" is free again.
    for (const std::string& name : names) {
      if (chosen != nullptr) break;
      if (taken.count(name) == 0 && live.count(name) == 0 && IsSafeFileName(name) &&
          !IsPackageFileName(name, packageName)) {
        chosen = &name;
      }
    }
    if (chosen == nullptr) {
      throw ArgumentError("cannot publish " + names[0] + ": it and its second name " + names[1] +
                              " are both taken, by the published package or another file of this one; rename it",
                          "source");
    }
    taken.insert(*chosen);
    entry.name = *chosen;
    write.push_back(!unchanged);
  }
  return write;
}

// Updates the machine's record of the last sequence its packer issued (locked while it is read
// and written): `next` maps the recorded one (0 when there is none, or it is unreadable) to the
// one to keep, which is returned.
std::uint64_t KeepInRecord(const fs::path& record, const std::function<std::uint64_t(std::uint64_t)>& next) {
  auto fail = [&](const std::string& cause) -> std::uint64_t {
    throw GeneralError("cannot keep the last sequence issued on this machine in " + record.string() + ": " + cause);
  };
  if (std::error_code error = CreatePrivateFolders(record.parent_path())) return fail(error.message());
  // O_NOFOLLOW refuses a symbolic link in place of the record, and 0600 limits a new one to its
  // owner. The lock lasts until the descriptor closes on return, so two packers cannot read the
  // same last number.
  const FileDescriptor file(::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file || ::flock(file.Get(), LOCK_EX) != 0) return fail(std::strerror(errno));
  // Large enough for the 20 digits of the biggest 64-bit number and a newline; the last byte stays
  // zero.
  char text[32] = {};
  const ssize_t got = ::pread(file.Get(), text, sizeof text - 1, 0);
  std::uint64_t last = 0;
  if (got > 0) {
    const char* end = text + got;
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
    // The whole text has to be a number, so "12x" counts as 0. A number too large for 64 bits also
    // gives 0, because from_chars leaves `last` untouched then.
    if (std::from_chars(text, end, last).ptr != end) last = 0;
  }
  const std::uint64_t kept = next(last);
  const std::string written = std::to_string(kept) + "\n";
  // The file is cut after writing, since a shorter text would leave old digits behind: "7" and a
  // newline over "1234" would otherwise still end in "34". It is synced before the number is
  // handed out.
  if (::pwrite(file.Get(), written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()) ||
      ::ftruncate(file.Get(), static_cast<off_t>(written.size())) != 0 || ::fsync(file.Get()) != 0) {
    return fail(std::strerror(errno));
  }
  return kept;
}

// What devices load of a publication: each address with its content and kind.
std::set<std::tuple<std::string, std::string, std::uint64_t, AssetKind>> LoadedContent(
    const std::vector<ManifestEntry>& files) {
  std::set<std::tuple<std::string, std::string, std::uint64_t, AssetKind>> content;
  // File names are left out on purpose: ChooseNames may publish the same content under another
  // name, and that is no change for a device.
  for (const ManifestEntry& entry : files) content.emplace(entry.address, entry.sha256, entry.size, entry.kind);
  return content;
}

// A device that has `version` keeps its copy of the manifest, so other files under that version
// would never reach it.
void RefuseVersionWithOtherFiles(const detail::Publication& publication, const fs::path& output,
                                 const std::string& version, const std::vector<ManifestEntry>& files) {
  const auto published = publication.Published(version);
  if (!published || LoadedContent(published->first.files) == LoadedContent(files)) return;
  throw ArgumentError("version " + version + " is published in " + output.string() +
                          " already, with other files: devices that have it keep their copy and would never load "
                          "these; give a new version",
                      "version");
}

// Refuses to wrap around to 0, which would rank below every sequence published before.
std::uint64_t After(std::uint64_t sequence) {
  if (sequence == std::numeric_limits<std::uint64_t>::max()) throw ArgumentError("no sequence is left", "sequence");
  return sequence + 1;
}

}  // namespace

std::vector<ManifestEntry> ScanSourceFolder(const fs::path& source, const PackageSourceOptions& options) {
  return ReadEntries(detail::SourceFolder(source), options);
}

// Makes a version from the UTC time, and adds a counter while a manifest of that name exists:
// second 0 gives "19700101000000", then "19700101000000-2". An error in the lookup ends the search
// as if the name were free.
std::string DefaultVersion(const fs::path& output, const std::string& packageName, std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  std::string version = stamp;
  std::error_code error;
  for (int build = 2; fs::exists(output / ManifestFileName(packageName, version), error); ++build) {
    version = std::string(stamp) + "-" + std::to_string(build);
  }
  return version;
}

// Follows the version file to its manifest and reads the sequence there, without checking the
// signature. 0 stands for nothing published, as real sequences start at 1.
std::uint64_t PublishedSequence(const fs::path& output, const std::string& packageName) {
  try {
    const std::string version = ReadVersionText(ReadWholeFile(output / VersionFileName(packageName)));
    return ReadManifest(ReadWholeFile(output / ManifestFileName(packageName, version))).sequence;
  } catch (const std::exception&) {
    return 0;  // nothing usable published there yet
  }
}

std::uint64_t DeriveSequence(const fs::path& output, const std::string& packageName, std::int64_t clockValue,
                             std::uint64_t lastIssued) {
  // The largest of three lower bounds, so a clock set back cannot lower the sequence: with 7
  // published, 9 last issued and a clock value of 5 the result is 10. A negative clock value
  // counts as 1.
  return std::max({After(PublishedSequence(output, packageName)), After(lastIssued),
                   static_cast<std::uint64_t>(std::max<std::int64_t>(clockValue, 1))});
}

// An explicit sequence is taken as given or refused, while a missing one is derived from the
// folder, the clock and the record. An empty record path means no record is read or written.
PublishedPackage PublishPackage(const fs::path& source, const fs::path& output, const std::string& packageName,
                                const std::string& version, const SigningKey& key, const PackageSourceOptions& options,
                                std::optional<std::uint64_t> sequence, const fs::path& sequenceRecord) {
  if (!IsSafeVersion(packageName)) throw ArgumentError("unsuitable package name", "packageName");
  if (!IsSafeVersion(version)) throw ArgumentError("unsuitable version", "version");
  if (sequence && *sequence == 0) throw ArgumentError("a sequence starts at 1", "sequence");
  const detail::SourceFolder folder(source);
  RefuseOutputInsideSource(source, output);
  std::vector<ManifestEntry> entries = ReadEntries(folder, options);
  // Keeps the source names by position before ChooseNames renames the entries; the copy loop needs
  // them to find the files again.
  std::vector<std::string> sourceNames;
  for (const ManifestEntry& entry : entries) {
    if (IsPackageFileName(entry.name, packageName)) {
      throw ArgumentError("the source file " + entry.name +
                              " has the name of one of the package's own files (its version file, manifests and "
                              "signatures): rename it",
                          "source");
    }
    sourceNames.push_back(entry.name);
  }

  detail::Publication publication(output, packageName);
  const std::uint64_t published = publication.Live() ? publication.Live()->sequence : 0;
  PublishedPackage result;
  result.manifest.packageName = packageName;
  result.manifest.version = version;
  if (sequence) {
    // An equal sequence passes here, and is accepted further down only if the manifest is byte for
    // byte the live one.
    if (*sequence < published) {
      throw ArgumentError("sequence " + std::to_string(*sequence) + " is below the sequence " +
                              std::to_string(published) + " already published in " + output.string() +
                              ": devices that took that one would refuse it",
                          "sequence");
    }
    result.manifest.sequence = *sequence;
  } else {
    // Above what the folder announces, and above what this machine issued before.
    const std::uint64_t floor =
        std::max(After(published), static_cast<std::uint64_t>(std::max<std::int64_t>(Clock::System().UnixMillis(), 1)));
    result.manifest.sequence = floor;
    if (!sequenceRecord.empty()) {
      // With a floor of 1000 and 1500 in the record, 1501 is issued and written down at once. If
      // the build fails later, that number stays used and the next build goes above it.
      result.manifest.sequence =
          KeepInRecord(sequenceRecord, [floor](std::uint64_t last) { return std::max(floor, After(last)); });
    }
    result.sequenceDerived = true;
  }
  // Has to come before WriteManifest, because the manifest must carry the names the files are
  // published under.
  const std::vector<bool> write = ChooseNames(entries, publication, packageName);
  result.manifest.files = std::move(entries);
  const std::string manifestText = WriteManifest(result.manifest);
  result.manifestPath = output / ManifestFileName(packageName, version);
  result.signaturePath = output / SignatureFileName(packageName, version);
  result.versionPath = output / VersionFileName(packageName);
  // The sequence is at least 1, so equality means that a live manifest exists. Repeating the same
  // publication returns its paths and writes nothing.
  if (sequence && *sequence == published) {
    if (manifestText != publication.LiveBytes()) {
      throw ArgumentError("sequence " + std::to_string(*sequence) + " is already published in " + output.string() +
                              ", with other content: devices that took it would refuse this one; give a larger "
                              "sequence",
                          "sequence");
    }
    result.unchanged = true;
    return result;
  }
  RefuseVersionWithOtherFiles(publication, output, version, result.manifest.files);

  // write, sourceNames and the manifest's files share one order, so index i means the same file in
  // each; nothing may sort or drop entries in between.
  for (std::size_t i = 0; i < result.manifest.files.size(); ++i) {
    if (!write[i]) continue;
    const FileDescriptor file = folder.Open(sourceNames[i]);
    const ManifestEntry& entry = result.manifest.files[i];
    publication.StageCopy(file.Get(), sourceNames[i], entry.name, {entry.sha256, entry.size});
  }
  publication.StageText(ManifestFileName(packageName, version), manifestText);
  // Signs the very string staged as the manifest, since devices check the signature against the
  // bytes they receive.
  publication.StageText(SignatureFileName(packageName, version), key.Sign(manifestText));
  publication.StageText(VersionFileName(packageName), version + "\n");
  publication.Commit();

  if (sequence && !sequenceRecord.empty()) {
    try {
      // Keeps the larger number, so publishing with 5 when the record holds 9 leaves 9, and later
      // derived sequences stay above it. This runs after the commit, so a refused sequence does
      // not reach the record.
      KeepInRecord(sequenceRecord, [&](std::uint64_t last) { return std::max(last, *sequence); });
    } catch (const GeneralError&) {
      // Only a given sequence: this publication does not depend on the record.
    }
  }
  return result;
}

}  // namespace Korvel::Assets
