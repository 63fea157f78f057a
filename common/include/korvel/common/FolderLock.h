#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "korvel/common/Mutex.h"

namespace Korvel {

/// A process's ownership of a folder: an exclusive advisory lock (`flock`) on the folder itself,
/// so that one process at a time works in it. The lock is the system's: it goes when the process
/// ends, however it ends, and never has to be cleaned up.
///
/// Within one process the holds of a folder are shared: a second `Acquire` while a hold lives
/// joins it (and says so), and the lock is given back when the last hold goes. Code that
/// tidies the folder up when it opens it does so only when it took the lock itself, since a
/// holder in this process may be writing there.
///
/// Thread safety: every member may be called from any thread.
class FolderLock {
 public:
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    MutexLock lock(Table().mutex);
    auto it = Table().holds.find(key_);
    if (--it->second.count == 0) {
      ::close(it->second.fd);  // gives the lock back
      Table().holds.erase(it);
    }
  }

  /// Holds the folder open as `folder` (a descriptor of it, which stays the caller's). Returns
  /// none when another process holds the folder. `*taken` (when given) becomes true when this
  /// call took the lock from the system, false when it joined a hold of this process. Throws
  /// `std::system_error` when the folder cannot be locked at all.
  static std::unique_ptr<FolderLock> Acquire(int folder, bool* taken = nullptr) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) throw std::system_error(errno, std::generic_category(), "folder lock");
    const Key key{info.st_dev, info.st_ino};
    MutexLock lock(Table().mutex);
    if (auto it = Table().holds.find(key); it != Table().holds.end()) {
      ++it->second.count;
      if (taken != nullptr) *taken = false;
      return std::unique_ptr<FolderLock>(new FolderLock(key));
    }
    // A description of its own: the lock belongs to it, not to the caller's descriptor.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "folder lock");
    int locked = 0;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw std::system_error(error, std::generic_category(), "folder lock");
    }
    Table().holds.emplace(key, Hold{fd, 1});
    if (taken != nullptr) *taken = true;
    return std::unique_ptr<FolderLock>(new FolderLock(key));
  }

  /// The same for the folder at `path`, which must exist.
  static std::unique_ptr<FolderLock> Acquire(const std::filesystem::path& path, bool* taken = nullptr) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw std::system_error(errno, std::generic_category(), "folder lock on " + path.string());
    try {
      std::unique_ptr<FolderLock> hold = Acquire(folder, taken);
      ::close(folder);
      return hold;
    } catch (...) {
      ::close(folder);
      throw;
    }
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Hold {
    int fd = -1;  // holds the lock
    int count = 0;
  };
  struct HoldTable {
    Mutex mutex;
    std::map<Key, Hold> holds KORVEL_GUARDED_BY(mutex);
  };
  static HoldTable& Table() {
    static HoldTable table;
    return table;
  }

  explicit FolderLock(Key key) : key_(key) {}

  const Key key_;
};

}  // namespace Korvel
