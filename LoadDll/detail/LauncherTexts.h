#pragma once

#include <cstdint>
#include <string>

#include "korvel/common/Json.h"
#include "korvel/launcher/LauncherRecords.h"

// The launcher's user-facing texts and the number formats they use.
namespace LauncherText {

/// The failure dialog's text when the content package cannot be updated or downloaded.
inline constexpr const char* kDownloadFailed = "资源下载失败";
/// The failure dialog's text when the game's code cannot be loaded or its entry cannot start.
inline constexpr const char* kGameLoadFailed = "游戏加载失败";

/// `value` rounded to `digits` decimals in single precision (half away from zero below, as
/// floor(value * 10^digits + 0.5)), as text with a point, no grouping and no trailing zeros:
/// 1.5 MiB gives "1.5", 10 gives "10", 0.000381 gives "0".
std::string GetReservedValue(float value, std::int32_t digits);

/// Bytes as MiB, divided twice by 1024 in single precision, rounded to 3 decimals.
std::string MegabytesText(std::uint64_t bytes);

/// The download question: file count and size on three lines.
std::string DownloadQuestion(int fileCount, std::uint64_t totalBytes);

/// The progress text of the download: "下载文件进度：<current MiB>/<total MiB>".
std::string ProgressText(std::uint64_t currentBytes, std::uint64_t totalBytes);

/// The required build number written in the version reply's `data`: the digits of a JSON
/// number or the content of a JSON string, read as a 32-bit decimal integer (blanks around it
/// and a leading sign allowed). Throws `Korvel::NullReferenceError` when `data` is absent and
/// `Korvel::DecodingError` when it is no such integer.
std::int32_t RequiredVersion(const nlohmann::json& data);

/// `text` on one line for a report: line breaks and tabs become blanks, runs of blanks one, and
/// more than 300 bytes are cut (at a character boundary) with "...".
std::string OneLine(const std::string& text);

/// The record of the version check's reply body. Throws nlohmann's parse error for text that is
/// not JSON or nests deeper than `Korvel::kMaxJsonDepth` (its out-of-range error for a number
/// beyond a double), `Korvel::NullReferenceError` when it is not a JSON object and
/// `Korvel::DecodingError` when the members it reads do not fit the record.
StatuCodeData ReadVersionReply(const std::string& replyText);

}  // namespace LauncherText
