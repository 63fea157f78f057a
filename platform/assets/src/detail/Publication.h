#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SourceFolder.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/FileDescriptor.h"

namespace Korvel::Assets::detail {

/// One build's hold on an output folder, through which a new publication appears whole or not
/// at all.
///
/// Everything the build writes goes first into a staging folder inside the output, each file
/// synced to the disk. `Commit` then moves the files into place, syncs their folders, and moves
/// the staged texts (manifest, signature, version file) in the order they were staged, so the
/// version file, which names the manifest, changes last. A build that fails or is dropped before
/// `Commit` has ended puts back what it replaced, removes what it added (files, folders, the
/// staging folder) and leaves the output as it found it. The files of the publication being
/// replaced are the caller's to keep: it names no file the live manifest names with other content.
///
/// Nothing inside the output is reached through a link. One build at a time holds an output
/// folder (an advisory lock on it); leftovers of a build that was killed are removed by the next.
///
/// Errors throw `Korvel::GeneralError` saying "cannot publish into <output>: " and the system's
/// cause ("No space left on device", ...).
///
/// Thread safety: one thread at a time.
class Publication {
 public:
  /// Creates `output` (and missing folders above it), opens and locks it, and reads what it
  /// announces for `packageName`.
  Publication(const std::filesystem::path& output, const std::string& packageName);
  /// Undoes the build unless `Commit` has finished.
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  /// The manifest the output announces now (its version file names it), with its exact bytes;
  /// none when it announces none or it cannot be read.
  [[nodiscard]] const std::optional<Manifest>& Live() const { return live_; }
  [[nodiscard]] const std::string& LiveBytes() const { return liveBytes_; }

  /// The manifest of `version` that the output holds, announced or not, with its exact bytes;
  /// none when it holds none or it cannot be read.
  [[nodiscard]] std::optional<std::pair<Manifest, std::string>> Published(const std::string& version) const;

  /// True when the output holds a regular file `name` of `size` bytes.
  [[nodiscard]] bool HasFile(const std::string& name, std::uint64_t size) const;

  /// Copies the rest of `from` into the staging folder, to be published as `name`; its bytes must
  /// still be `expected` (the source changed otherwise). `what` names the file in messages.
  void StageCopy(int from, const std::string& what, const std::string& name, const FileDigest& expected);
  /// Stages `bytes` to be published as `name`, after the files and the texts staged before.
  void StageText(const std::string& name, std::string_view bytes);

  /// Makes the staged publication visible, as described above.
  void Commit();

 private:
  struct Staged {
    std::string stagedName;
    std::string name;
  };
  // A file this build put into the output: the one it replaced is kept in the staging folder.
  struct Placed {
    std::string name;
    std::optional<std::string> previous;
  };

  [[noreturn]] void Fail(const std::string& doing) const;
  void CreateOutput();
  void RemoveStaging(int folder, const std::string& name);
  void ReadLive();
  FileDescriptor CreateStaged(const std::string& what, std::string& stagedName);
  void Write(const std::string& what, const void* data, std::size_t size, int file);
  void Finish(const std::string& what, FileDescriptor& file);
  // The folder `folder` ('/'-separated, "" for the output itself) of the output, reached without
  // links; with `create` missing folders are made (and removed again if the build fails) and a
  // failure throws, else it yields an empty descriptor.
  FileDescriptor OpenFolder(const std::string& folder, bool create);
  void Place(const Staged& staged, int folder);
  void Abandon() noexcept;

  std::filesystem::path output_;
  std::string packageName_;
  std::vector<std::filesystem::path> createdOutput_;  // folders made for the output, outermost first
  FileDescriptor outputFd_;
  FileDescriptor stagingFd_;
  std::optional<Manifest> live_;
  std::string liveBytes_;
  std::vector<Staged> files_;
  std::vector<Staged> texts_;
  std::vector<Placed> placed_;
  std::vector<std::string> createdFolders_;  // inside the output, in the order made
  std::uint64_t nextStaged_ = 0;
  bool locked_ = false;
  bool committed_ = false;
};

}  // namespace Korvel::Assets::detail
