#pragma once

#include <string>

namespace Engine {

/// Stands in for the engine's stored preferences: small values by key that outlive the process.
///
/// They live in one JSON file ("prefs.json" in `Application::persistentDataPath()` unless
/// `SetStoragePath` names another). Every change is written through at once and durably: the
/// whole table goes to a temporary file beside it, is flushed to the disk, and replaces the
/// old file by a rename, so a crash mid-write leaves either the old or the new table, never a
/// torn one. An unreadable file is logged and read as empty. The file is made 0600 and missing
/// folders above it 0700, whatever the umask.
///
/// Thread: engine main thread only.
class PlayerPrefs {
 public:
  static void SetString(const std::string& key, const std::string& value);
  /// The text stored under `key`, or `defaultValue` when there is none (or it is not a text).
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void SetInt(const std::string& key, int value);
  static int GetInt(const std::string& key, int defaultValue = 0);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();
  /// Writes the table (changes are written through already; kept for callers that ask).
  static void Save();

  /// Uses `file` from now on; the table is read again on the next access.
  static void SetStoragePath(std::string file);
  [[nodiscard]] static std::string StoragePath();
};

}  // namespace Engine
