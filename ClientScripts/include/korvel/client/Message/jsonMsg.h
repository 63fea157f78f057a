#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/client/Crypto/Base64.h"
#include "korvel/common/Json.h"

/// The JSON form of the client/server message, beside the Protocol Buffers envelope the
/// connection carries: build an outgoing `WsMessage` and turn it into UTF-8 JSON bytes, fill in a
/// JSON reply's defaults, and read UTF-8 JSON bytes into a `MessageModel`. Offered to the game
/// code; nothing in the runtime sends these bytes.
///
/// JSON is `nlohmann::ordered_json`, so members keep the order they were written in.
/// Errors of the JSON layer (invalid JSON, a member of the wrong kind) reach the caller as they are.
///
/// Thread safety: no state; any thread.
class WebSocketHelpers {
 public:
  using Json = nlohmann::ordered_json;

  WebSocketHelpers() = delete;

  /// An outgoing message: `cmdCode` 1 for a request, 0 for a heartbeat; `data` null for none.
  class WsMessage {
   public:
    std::int32_t cmdCode = 0;
    std::int32_t cmd = 0;
    std::int32_t subCmd = 0;
    Json data;
  };

  /// A reply read from JSON. The command code is spelled `cmdCod`, as the server's JSON spells it.
  class MessageModel {
   public:
    MessageModel(std::int32_t responseStatus, std::optional<std::vector<std::uint8_t>> data,
                 std::optional<std::string> validMsg, std::int32_t cmdCod, std::int32_t protocolSwitch,
                 std::int32_t cmdMerge, std::int32_t msgId)
        : responseStatus(responseStatus),
          data(std::move(data)),
          validMsg(std::move(validMsg)),
          cmdCod(cmdCod),
          protocolSwitch(protocolSwitch),
          cmdMerge(cmdMerge),
          msgId(msgId) {}

    std::int32_t responseStatus;
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::string> validMsg;
    std::int32_t cmdCod;
    std::int32_t protocolSwitch;
    std::int32_t cmdMerge;
    std::int32_t msgId;
  };

  /// API codes of the game's JSON routes.
  class ApiTypes {
   public:
    ApiTypes() = delete;
    static constexpr std::int32_t Cmd = 0;
    static constexpr std::int32_t JoinRoom = 10;
    static constexpr std::int32_t QuitRoom = 11;
    static constexpr std::int32_t BroadcastData = 12;
    static constexpr std::int32_t BattleFrame = 13;
    static constexpr std::int32_t BattleResult = 14;
    static constexpr std::int32_t User = 2;
    static constexpr std::int32_t UserItems = 3;
    static constexpr std::int32_t MarketSell = 4;
    static constexpr std::int32_t MarketBuy = 5;
    static constexpr std::int32_t Action = 6;
    static constexpr std::int32_t UserLogin = 21;
    static constexpr std::int32_t UserLogout = 22;
    static constexpr std::int32_t UserRegister = 23;
    static constexpr std::int32_t UserUpdate = 24;
    static constexpr std::int32_t UserItemsQuery = 30;
    static constexpr std::int32_t MarketSellQuery = 40;
    static constexpr std::int32_t MarketSellCreate = 41;
    static constexpr std::int32_t MarketSellUpdate = 42;
    static constexpr std::int32_t MarketSellDelete = 43;
    static constexpr std::int32_t MarketSellUse = 44;
    static constexpr std::int32_t MarketBuyQuery = 50;
    static constexpr std::int32_t MarketBuyCreate = 51;
    static constexpr std::int32_t MarketBuyUpdate = 52;
    static constexpr std::int32_t MarketBuyDelete = 53;
    static constexpr std::int32_t MarketBuyUse = 54;
    static constexpr std::int32_t ActionInsert = 60;
    static constexpr std::int32_t ActionUpdate = 61;
    static constexpr std::int32_t ActionDelete = 62;
    static constexpr std::int32_t ActionQuery = 63;
  };

  /// The JSON value of a payload object: text as a string, numbers as numbers, a record as an
  /// object of its fields, a byte array as its Base64 text, none (`std::nullopt`, `nullptr`) as null.
  template <class T>
  static Json ToPayload(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
      return value;
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      return Korvel::Cipher::ToBase64(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
      return nullptr;
    } else {
      return Json(value);
    }
  }

  /// A request message: `cmdCode` 1, the route and the payload.
  template <class T>
  static std::shared_ptr<WsMessage> BuildWsMessage(std::int32_t cmd, std::int32_t subCmd, const T& datas) {
    auto message = std::make_shared<WsMessage>();
    message->cmdCode = 1;
    message->cmd = cmd;
    message->subCmd = subCmd;
    message->data = ToPayload(datas);
    return message;
  }

  /// A heartbeat message: every number 0 and no payload.
  static std::shared_ptr<WsMessage> BuildHeartbeatWsMessage();

  /// The UTF-8 bytes of the compact JSON {"cmdCode":…,"cmdMerge":…,"data":[…]}, where "data" lists
  /// the bytes of the payload's own compact JSON text (so no payload gives the bytes of null);
  /// none for none.
  static std::optional<std::vector<std::uint8_t>> CreateExternalMessage(const std::shared_ptr<WsMessage>& data);

  /// (`cmd` << 16) + `subCmd`, wrapping.
  static std::int32_t MergeCmd(std::int32_t cmd, std::int32_t subCmd) noexcept;

  /// Fills the reply's absent members in place: "code" 200 and "message" "". A present member keeps
  /// its value, null included. A null `message` (no object) throws `Korvel::NullReferenceError`.
  static Json& ParseWsMessage(Json& message);

  /// Reads UTF-8 JSON bytes (malformed UTF-8 as U+FFFD) into a reply: each member by its name,
  /// exact or else ignoring case; absent numbers are 0, absent `data` and `validMsg` none; "data" as
  /// an array of numbers 0..255 or a Base64 text; a number or a boolean in `validMsg` as its JSON
  /// text. None for none, for empty text and for null. Text nested deeper than
  /// `Korvel::kMaxJsonDepth` is the JSON library's parse error.
  static std::shared_ptr<MessageModel> BinaryData(const std::optional<std::vector<std::uint8_t>>& data);

  /// The same as `BinaryData`.
  static std::shared_ptr<MessageModel> OnMessageResult(const std::optional<std::vector<std::uint8_t>>& data);
};
