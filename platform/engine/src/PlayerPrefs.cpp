/*
 * Keeps string and integer preferences in one JSON table, held in memory and mirrored to a file.
 * The table is read on first use; each setter changes it and then rewrites the whole file through
 * Persist, while getters touch memory alone once it is loaded. An engine reset or a new storage
 * path drops the table, so the next call reads the file again. No lock guards the shared state, so
 * calls belong on one thread.
 */
#include "korvel/engine/PlayerPrefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "detail/World.h"
#include "korvel/common/Json.h"
#include "korvel/common/PrivateFolders.h"
#include "korvel/common/RegularFile.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"

namespace Engine {

namespace {

struct PrefsState {
  std::string path;
  std::optional<nlohmann::json> table;
};

PrefsState& State() {
  static PrefsState state;
  static bool hooked = false;
  if (!hooked) {
    // Set before registering, so the hook is added once even though the callback itself calls
    // State. A reset drops the table but keeps the chosen path.
    hooked = true;
    detail::OnReset([] { State().table.reset(); });
  }
  return state;
}

std::string PathNow() {
  auto& state = State();
  if (state.path.empty()) return (std::filesystem::path(Application::persistentDataPath()) / "prefs.json").string();
  return state.path;
}

nlohmann::json& Table() {
  auto& state = State();
  if (!state.table) {
    // Starts as an empty object, so a missing, unreadable or non-object file still leaves a usable
    // table.
    state.table = nlohmann::json::object();
    const std::string path = PathNow();
    std::error_code missing;
    // Does not follow links: a dangling link counts as present and ends in a warning, while a
    // plainly absent file stays silent.
    if (std::filesystem::symlink_status(path, missing).type() != std::filesystem::file_type::not_found) {
      try {
        auto loaded = Korvel::ParseJson(Korvel::ReadRegularFile(path, "stored preferences"));
        if (loaded.is_object()) {
          state.table = std::move(loaded);
        } else {
          Debug::LogWarning("stored preferences in " + path + " are not a table; starting empty");
        }
      } catch (const std::exception& error) {
        // Among them a FIFO or device in its place: refused at once, replaced by the next store.
        Debug::LogWarning("stored preferences in " + path + " cannot be read (" + error.what() + "); starting empty");
      }
    }
  }
  return *state.table;
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take part of the data: if 4 of 10 bytes go out, the next call sends 6 from
    // offset 4.
    ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// Temporary file, flush to disk, rename over the old file, flush the folder.
void Persist() {
  const std::string path = PathNow();
  const std::string data = Table().dump();
  auto folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  (void)Korvel::CreatePrivateFolders(folder);
  // In the same folder as the target, so the rename stays within one file system.
  const std::string temporary = path + ".tmp";
  // A fresh file: whatever is in its place (a link, a FIFO) is removed, never written through.
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Debug::LogError("cannot store preferences in " + temporary + ": " + std::strerror(errno));
    return;
  }
  try {
    WriteAll(fd, data, temporary);
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) throw std::runtime_error("cannot flush " + temporary + ": " + std::strerror(errno));
  } catch (const std::exception& error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    Debug::LogError(error.what());
    return;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Debug::LogError("cannot replace " + path + ": " + std::strerror(errno));
    ::unlink(temporary.c_str());
    return;
  }
  // Makes the rename itself durable. The new file is already in place, so a folder that cannot be
  // opened is not reported.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
  Table()[key] = value;
  Persist();
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  auto& table = Table();
  auto it = table.find(key);
  return it != table.end() && it->is_string() ? it->get<std::string>() : defaultValue;
}

void PlayerPrefs::SetInt(const std::string& key, int value) {
  Table()[key] = value;
  Persist();
}

int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
  auto& table = Table();
  auto it = table.find(key);
  // A value of another type, such as 2.5 or the text "5", counts as absent and yields the default.
  return it != table.end() && it->is_number_integer() ? it->get<int>() : defaultValue;
}

bool PlayerPrefs::HasKey(const std::string& key) { return Table().contains(key); }

void PlayerPrefs::DeleteKey(const std::string& key) {
  // An unknown key causes no disk write.
  if (Table().erase(key) > 0) Persist();
}

void PlayerPrefs::DeleteAll() {
  Table() = nlohmann::json::object();
  Persist();
}

void PlayerPrefs::Save() { Persist(); }

void PlayerPrefs::SetStoragePath(std::string file) {
  auto& state = State();
  state.path = std::move(file);
  // Nothing is carried over: the next access loads whatever the new path holds.
  state.table.reset();
}

std::string PlayerPrefs::StoragePath() { return PathNow(); }

}  // namespace Engine
