// The content cache's index lives on the device, where a crash, a full disk or another program
// may have left anything in it. Opening the cache must read whatever is there, count a file as
// present only as the index and the file agree, and keep the same view after it compacts the
// index and is opened again.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "korvel/assets/Cache.h"
#include "korvel/assets/Manifest.h"

namespace {

namespace fs = std::filesystem;
using Korvel::Assets::Cache;
using Korvel::Assets::ManifestEntry;

void Check(bool condition) {
  if (!condition) std::abort();
}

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

// The entries the index names with a well-formed record, the later record of a name winning.
std::map<std::string, ManifestEntry> EntriesNamedIn(std::string_view index) {
  std::map<std::string, ManifestEntry> entries;
  std::istringstream lines{std::string(index)};
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    ManifestEntry entry;
    entry.sha256 = line.substr(0, first);
    entry.name = line.substr(second + 1);
    const std::string size = line.substr(first + 1, second - first - 1);
    if (size.empty() || size.size() > 4 || size.find_first_not_of("0123456789") != std::string::npos) continue;
    entry.size = std::stoull(size);
    entries[entry.name] = entry;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const std::string_view index(reinterpret_cast<const char*>(data), size);
  const fs::path root = folder.path / "cache";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  std::ofstream(root / "index", std::ios::binary).write(index.data(), static_cast<std::streamsize>(index.size()));

  const std::map<std::string, ManifestEntry> named = EntriesNamedIn(index);
  std::map<std::string, bool> present;
  {
    Cache cache(root);
    for (const auto& [name, entry] : named) {
      bool has = false;
      if (Korvel::Assets::IsSafeFileName(name)) {
        // Give the file the recorded size: then the index alone decides.
        const fs::path file = cache.PathOf(entry);
        fs::create_directories(file.parent_path(), ignored);
        fs::resize_file(file, 0, ignored);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(entry.size, 'x');
        has = cache.Has(entry);
      } else {
        Check(!cache.Has(entry));
      }
      present[name] = has;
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
