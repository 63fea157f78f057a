#include "detail/LauncherTexts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "korvel/common/Errors.h"

namespace LauncherText {

// Rounds by scaling, adding a half and flooring: 1.236 with 2 digits becomes 123.6, then 124, then
// 1.24. Ties go upwards, so -2.5 with 0 digits gives -2. Trailing zeros are not padded.
std::string GetReservedValue(float value, std::int32_t digits) {
  const float scale = std::pow(10.0f, static_cast<float>(digits));
  const float rounded = std::floor(value * scale + 0.5f);
  // Saturate instead of overflowing the conversion: a figure beyond 32 bits is shown at the bound.
  std::int32_t whole;
  // Only NaN differs from itself; it is shown as zero because converting it to an integer is
  // undefined.
  if (!(rounded == rounded)) {
    whole = 0;
  } else if (rounded >= 2147483647.0f) {
    whole = std::numeric_limits<std::int32_t>::max();
  } else if (rounded <= -2147483648.0f) {
    whole = std::numeric_limits<std::int32_t>::min();
  } else {
    whole = static_cast<std::int32_t>(rounded);
  }
  const float result = static_cast<float>(whole) / scale;
  // Seven significant digits, as single precision's general format shows a number.
  std::string text = fmt::format("{:.7g}", result);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c == 'e' ? 'E' : c; });
  return text;
}

// Uses 1024-based units: 1572864 bytes gives "1.5".
std::string MegabytesText(std::uint64_t bytes) {
  return GetReservedValue(static_cast<float>(bytes) / 1024.0f / 1024.0f, 3);
}

std::string DownloadQuestion(int fileCount, std::uint64_t totalBytes) {
  return fmt::format("有新版本需要更新!\n--需要更新数量:{0}\n需要流量：{1}M", fileCount, MegabytesText(totalBytes));
}

std::string ProgressText(std::uint64_t currentBytes, std::uint64_t totalBytes) {
  return "下载文件进度：" + MegabytesText(currentBytes) + "/" + MegabytesText(totalBytes);
}

namespace {

std::string DataText(const nlohmann::json& data) {
  if (data.is_string()) return data.get<std::string>();
  if (data.is_number_float()) {
    const double value = data.get<double>();
    // A whole number written with a point reads as its digits, as its text form shows it.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
      return fmt::format("{}", static_cast<long long>(value));
    }
    return fmt::format("{}", value);
  }
  if (data.is_boolean()) return data.get<bool>() ? "True" : "False";
  // Integers become plain digits, while arrays and records become JSON text that RequiredVersion
  // rejects.
  return data.dump();
}

// `data` as an error text names it: a short text as itself, anything else by its kind and size, so
// that no error quotes the reply at length.
std::string Shown(const nlohmann::json& data, const std::string& text) {
  constexpr std::size_t kQuoted = 32;
  if (!data.is_structured() && text.size() <= kQuoted) return "\"" + text + "\"";
  return "(" + Korvel::DescribeJson(data) + ")";
}

}  // namespace

std::int32_t RequiredVersion(const nlohmann::json& data) {
  if (data.is_null()) throw Korvel::NullReferenceError("the version reply names no required version (data is absent)");
  const std::string text = DataText(data);
  std::string_view digits = text;
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (digits.front() == '-' && digits.size() == 1)) {
    throw Korvel::DecodingError("the required version " + Shown(data, text) + " is not a 32-bit integer");
  }
  return value;
}

// Collapses each run of blanks to one space and trims the ends, then limits the result to 300
// bytes plus dots.
std::string OneLine(const std::string& text) {
  constexpr std::size_t kLimit = 300;
  std::string line;
  for (char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() <= kLimit) return line;
  // If a three-byte character starts at byte 299, the cut moves back from 300 to 299 and drops it
  // whole.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return line.substr(0, cut) + "...";
}

StatuCodeData ReadVersionReply(const std::string& replyText) {
  const nlohmann::json reply = Korvel::ParseJson(replyText);
  if (!reply.is_object()) {
    throw Korvel::NullReferenceError("the version reply is not a record (it holds " + Korvel::DescribeJson(reply) + ")");
  }
  StatuCodeData status;
  try {
    reply.get_to(status);
  } catch (const nlohmann::json::exception& error) {
    throw Korvel::DecodingError(std::string("the version reply cannot be read: ") + error.what());
  }
  return status;
}

}  // namespace LauncherText
