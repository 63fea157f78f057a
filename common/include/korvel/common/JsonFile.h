#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/common/RegularFile.h"

namespace Korvel {

/// Where a byte offset of a text lies, as editors count it: line and column from 1, the column in
/// characters (UTF-8 code points) before the offset plus one.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

/// The position of the byte at `offset` (0-based; an offset past the end is taken as the end).
inline TextPosition PositionOf(std::string_view text, std::size_t offset) {
  TextPosition position;
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++position.column;
    }
  }
  return position;
}

/// Why a JSON text does not parse, as "line L, column C: REASON". The reason leaves out the text
/// the parser last read, which may be part of a secret value.
inline std::string JsonSyntaxError(std::string_view text, const nlohmann::json::parse_error& error) {
  // The parser counts the byte it stopped at from 1.
  const TextPosition at = PositionOf(text, error.byte == 0 ? 0 : error.byte - 1);
  std::string reason = error.what();
  if (auto colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
  if (auto lastRead = reason.find("; last read: "); lastRead != std::string::npos) {
    const auto expected = reason.rfind("; expected ");
    reason = reason.substr(0, lastRead) +
             (expected != std::string::npos && expected > lastRead ? reason.substr(expected) : std::string());
  }
  return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + reason;
}

/// Reads a file holding one JSON object. Throws `DecodingError` naming the file (`what` says what
/// it is, e.g. "settings file") when it cannot be read or is no regular file (`ReadRegularFile`),
/// is not JSON (with the line and column) or holds another JSON value.
inline nlohmann::json ReadJsonObjectFile(const std::filesystem::path& path, std::string_view what) {
  const std::string text = ReadRegularFile(path, what);
  nlohmann::json document;
  try {
    document = ParseJson(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw DecodingError("the " + std::string(what) + " " + path.string() +
                        " is not valid JSON: " + JsonSyntaxError(text, error));
  } catch (const nlohmann::json::out_of_range&) {
    // The library's text quotes the number; a settings file's values stay out of messages.
    throw DecodingError("the " + std::string(what) + " " + path.string() +
                        " is not valid JSON: it holds a number too large to read");
  }
  if (!document.is_object()) {
    throw DecodingError("the " + std::string(what) + " " + path.string() + " is not a JSON object (it holds " +
                        document.type_name() + ")");
  }
  return document;
}

}  // namespace Korvel
