// The content cache's index lives on the device, where a crash, a full disk or another program
// may have left anything in it. Opening the cache must read whatever is there, count a file as
// present exactly when the index records it and the file has the recorded size, and keep the same
// view after it compacts the index and is opened again. The same bytes read as a package's
// installed record give either nothing or a record whose written form reads back the same.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "korvel/assets/Cache.h"
#include "korvel/assets/Manifest.h"

namespace {

namespace fs = std::filesystem;
using Korvel::Assets::Cache;
using Korvel::Assets::ManifestEntry;

using Korvel::Fuzz::Check;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-cache-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const std::string_view index(reinterpret_cast<const char*>(data), size);
  if (const auto installed = Korvel::Assets::ParseInstalledRecord(index)) {
    const std::string written =
        std::to_string(installed->sequence) + " " + installed->sha256 + " " + installed->version + "\n";
    Check(Korvel::Assets::ParseInstalledRecord(written) == installed);
    Check(index.size() >= written.size() && index.ends_with(written.substr(written.find(' '))));
  }
  const fs::path root = folder.path / "cache";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  std::ofstream(root / "index", std::ios::binary).write(index.data(), static_cast<std::streamsize>(index.size()));

  // Files of at most a few kilobytes; a bigger recorded size is looked up but never written.
  std::map<std::string, ManifestEntry> named;
  for (const auto& [name, record] : Korvel::Assets::ParseCacheIndex(index)) {
    Check(Korvel::Assets::IsSafeFileName(name));
    named[name] = ManifestEntry{.name = name, .size = record.size, .sha256 = record.sha256};
  }
  std::map<std::string, bool> present;
  {
    Cache cache(root);
    for (const auto& [name, entry] : named) {
      // Give the file the recorded size: then the index alone decides.
      const fs::path file = root / "files" / name;
      if (entry.size <= 4096) {
        fs::create_directories(file.parent_path(), ignored);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(entry.size, 'x');
      }
      const bool written = fs::is_regular_file(file, ignored) && fs::file_size(file, ignored) == entry.size;
      present[name] = cache.Has(entry);
      Check(present[name] == written);
    }
  }
  // Opened again (after any compaction of the index) the cache sees the same files.
  Cache again(root);
  for (const auto& [name, entry] : named) {
    Check(again.Has(entry) == present[name]);
    ManifestEntry other = entry;
    other.size += 1;
    Check(!again.Has(other));
  }
  return 0;
}
