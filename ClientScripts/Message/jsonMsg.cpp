/*
 * Converts between the client's message objects and their JSON text. CreateExternalMessage writes
 * a payload as compact JSON and embeds the bytes of that text as an array of numbers in an outer
 * object with the merged command. BinaryData goes the other way, from bytes through text and JSON
 * to a MessageModel, with Member finding each field and the Read helpers converting it. Absent
 * input yields an empty result, while a field of the wrong kind throws DecodingError. The
 * functions share no state.
 */
#include "korvel/client/Message/jsonMsg.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "korvel/client/Cmd/CmdMgr.h"
#include "korvel/client/Utf8.h"
#include "korvel/common/Errors.h"

namespace {

using Json = WebSocketHelpers::Json;

// Writes one line without spaces. Invalid UTF-8 is replaced by U+FFFD, where the library's default
// would throw.
std::string Compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal assumes b is at least as long as
  // a. The characters are unsigned because std::tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The member named exactly `name`, else the last one whose name matches ignoring case, else null.
const Json* Member(const Json& object, std::string_view name) {
  // The result points into `object`, so it is valid only while that object lives unchanged.
  if (auto exact = object.find(name); exact != object.end()) return &*exact;
  const Json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    // Later matches overwrite earlier ones: with "MSGID" followed by "msgid", a search for "msgId"
    // returns the second.
    if (EqualsIgnoringCase(key, name)) found = &value;
  }
  return found;
}

// Accepts whole numbers in three forms: 7, 7.0 and "7" all give 7. Anything else throws, including
// 7.5, "7x", "+7", text with leading spaces, null and values beyond 32 bits.
std::int32_t ReadInt(const Json& value, std::string_view name) {
  const auto fail = [&] {
    throw Korvel::DecodingError("The JSON member \"" + std::string(name) + "\" is not a 32-bit integer (it holds " +
                                Korvel::DescribeJson(value) + ")");
  };
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // The library calls unsigned values integers as well, so they are handled first; read as
    // signed, a very large one could turn negative and pass for a valid number.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) fail();
      return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) fail();
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The range is checked before the cast, which is undefined for values that do not fit. NaN
    // fails the first test because it is unequal to itself.
    if (std::trunc(number) != number || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
      fail();
    }
    return static_cast<std::int32_t>(number);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::int32_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops quietly at the first character it cannot use, so the end position must be
    // checked as well as the error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) fail();
    return number;
  }
  fail();
  // Not reached, since fail always throws.
  return 0;
}

std::optional<std::vector<std::uint8_t>> ReadBytes(const Json& value) {
  // Null means no data, which stays distinct from an empty array that gives an empty vector.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return Korvel::Cipher::FromBase64(value.get_ref<const std::string&>());
  if (value.is_array()) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const Json& item : value) {
      // Elements follow the rules of ReadInt, so "7" is accepted as a byte, while 256 is a valid
      // integer and fails the range check below.
      const std::int32_t number = ReadInt(item, "data");
      if (number < 0 || number > 255) throw Korvel::DecodingError("A byte of \"data\" is outside 0..255");
      bytes.push_back(static_cast<std::uint8_t>(number));
    }
    return bytes;
  }
  throw Korvel::DecodingError("The JSON member \"data\" is neither a byte array nor Base64 text");
}

std::optional<std::string> ReadText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Numbers and booleans are accepted and turned into text; arrays and objects are refused.
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
    throw Korvel::DecodingError("The JSON member \"validMsg\" is not text (it holds " + Korvel::DescribeJson(value) + ")");
  }
  return Korvel::TextOfJson(value);
}

}  // namespace

std::shared_ptr<WebSocketHelpers::WsMessage> WebSocketHelpers::BuildHeartbeatWsMessage() {
  return std::make_shared<WsMessage>();
}

std::optional<std::vector<std::uint8_t>> WebSocketHelpers::CreateExternalMessage(
    const std::shared_ptr<WsMessage>& data) {
  if (!data) return std::nullopt;
  const std::string payload = Compact(data->data);
  Json bytes = Json::array();
  // For the payload {"a":1} the array is 123, 34, 97, 34, 58, 49, 125. The unsigned type keeps
  // bytes above 127 positive, as ReadBytes requires.
  for (unsigned char byte : payload) bytes.push_back(static_cast<unsigned>(byte));
  Json message = Json::object();
  message["cmdCode"] = data->cmdCode;
  message["cmdMerge"] = MergeCmd(data->cmd, data->subCmd);
  message["data"] = std::move(bytes);
  const std::string text = Compact(message);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::int32_t WebSocketHelpers::MergeCmd(std::int32_t cmd, std::int32_t subCmd) noexcept {
  return CmdMgr::getMergeCmd(cmd, subCmd);
}

WebSocketHelpers::Json& WebSocketHelpers::ParseWsMessage(Json& message) {
  if (message.is_null()) throw Korvel::NullReferenceError("ParseWsMessage needs a JSON object, not none");
  // Fills in defaults in the caller's own object and returns that same object; values already
  // present are kept.
  if (!message.contains("code")) message["code"] = 200;
  if (!message.contains("message")) message["message"] = "";
  return message;
}

std::shared_ptr<WebSocketHelpers::MessageModel> WebSocketHelpers::BinaryData(
    const std::optional<std::vector<std::uint8_t>>& data) {
  if (!data) return nullptr;
  const std::string text = Korvel::Runtime::Utf8Lossy(*data);
  // Empty text passes this test too, so a blank reply gives null and not a parse error.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; })) return nullptr;
  const Json reply = Korvel::ParseJson<Json>(text);
  if (reply.is_null()) return nullptr;
  if (!reply.is_object()) throw Korvel::DecodingError("The reply is not a JSON object");

  // The position of a name here is its case number in the switch below, so both must change
  // together.
  static constexpr std::array<std::string_view, 7> kNames = {"responseStatus", "data",     "validMsg", "cmdCod",
                                                             "protocolSwitch", "cmdMerge", "msgId"};
  std::int32_t responseStatus = 0, cmdCod = 0, protocolSwitch = 0, cmdMerge = 0, msgId = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> validMsg;
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    const std::string_view name = kNames[index];
    const Json* value = Member(reply, name);
    // An absent member keeps its default, 0 or no value; a null one still goes through its reader,
    // where the integer fields refuse it.
    if (value == nullptr) continue;
    switch (index) {
      case 0:
        responseStatus = ReadInt(*value, name);
        break;
      case 1:
        bytes = ReadBytes(*value);
        break;
      case 2:
        validMsg = ReadText(*value);
        break;
      case 3:
        cmdCod = ReadInt(*value, name);
        break;
      case 4:
        protocolSwitch = ReadInt(*value, name);
        break;
      case 5:
        cmdMerge = ReadInt(*value, name);
        break;
      default:
        msgId = ReadInt(*value, name);
        break;
    }
  }
  return std::make_shared<MessageModel>(responseStatus, std::move(bytes), std::move(validMsg), cmdCod, protocolSwitch,
                                        cmdMerge, msgId);
}

std::shared_ptr<WebSocketHelpers::MessageModel> WebSocketHelpers::OnMessageResult(
    const std::optional<std::vector<std::uint8_t>>& data) {
  return BinaryData(data);
}
