#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/common/Record.h"

namespace Channel {

/// A text field of a channel record; none when the channel sent no text.
using Text = std::optional<std::string>;

/// The failure or status text that comes with an initialisation or login callback.
///
/// The channel builds a new record for every callback; receivers may keep or pass on the shared
/// object, and none of them changes it.
struct ErrorMsg {
  Text errMsg;

  KORVEL_RECORD(ErrorMsg, errMsg)
};

/// The channel account of a login or account switch; `errMsg` (from the base) comes first.
struct UserInfo : ErrorMsg {
  Text uid;
  Text userName;
  Text token;

  KORVEL_RECORD(UserInfo, errMsg, uid, userName, token)
};

/// The outcome of one payment as the channel reports it.
struct PayResult {
  Text orderId;
  Text cpOrderId;
  Text extraParam;

  KORVEL_RECORD(PayResult, orderId, cpOrderId, extraParam)
};

/// The goods a payment is for. Fields the caller does not set stay none or 0.
struct OrderInfo {
  Text goodsID;
  Text goodsName;
  Text goodsDesc;
  Text quantifier;
  Text cpOrderID;
  Text callbackUrl;
  Text extrasParams;
  double price = 0.0;
  double amount = 0.0;
  std::int32_t count = 0;

  KORVEL_RECORD(OrderInfo, goodsID, goodsName, goodsDesc, quantifier, cpOrderID, callbackUrl, extrasParams, price,
                amount, count)
};

/// The game role reported to the channel (seventeen texts).
struct GameRoleInfo {
  Text serverName;
  Text serverID;
  Text gameRoleName;
  Text gameRoleID;
  Text gameRoleBalance;
  Text vipLevel;
  Text gameRoleLevel;
  Text partyName;
  Text roleCreateTime;
  Text profession;
  Text gameRoleGender;
  Text gameRolePower;
  Text partyId;
  Text professionId;
  Text partyRoleId;
  Text partyRoleName;
  Text friendlist;
};

/// What to share through the channel.
struct ShareInfo {
  Text title;
  Text content;
  Text imgPath;
  Text imgUrl;
  Text url;
  Text type;
  Text shareTo;
  Text extenal;

  KORVEL_RECORD(ShareInfo, title, content, imgPath, imgUrl, url, type, shareTo, extenal)
};

}  // namespace Channel
