#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/common/Json.h"

// The JSON records of the launcher's requests and of what it stores. Field names are the JSON
// member names; the field lists give the order in which they are written.

/// The body of the version check: the request kind and the signed token of the record.
struct GetVersionData {
  std::int32_t type = 0;
  std::optional<std::string> sign;

  KORVEL_RECORD(GetVersionData, type, sign)
};

/// The game server's answer to the version check: accepted when `code` is 200 and the installed
/// build number is at least the integer written in `data` (a JSON number or string). `message`
/// is not used, so nothing the server writes there fails the reply.
struct StatuCodeData {
  std::int32_t code = 0;
  std::optional<std::string> message;
  nlohmann::json data;

  KORVEL_RECORD(StatuCodeData, code, message, data)
  KORVEL_RECORD_UNREAD("message")
};

/// What the launcher remembers after a successful download, under the preference
/// "downLoadSize": when (whole Unix seconds) and how many bytes.
struct GetDownloadData {
  std::int64_t time = 0;
  std::int64_t downLoadSize = 0;

  KORVEL_RECORD(GetDownloadData, time, downLoadSize)
};

/// The announcement document ("/gonggao.json"); the loading panel shows only `description`, so
/// nothing in the other members fails the document.
struct MaintenanceBulletinDate {
  std::optional<std::string> name;
  std::optional<std::string> appName;
  std::optional<std::string> version;
  std::optional<std::string> time;
  std::optional<std::string> description;

  KORVEL_RECORD(MaintenanceBulletinDate, name, appName, version, time, description)
  KORVEL_RECORD_UNREAD("name", "appName", "version", "time")
};
