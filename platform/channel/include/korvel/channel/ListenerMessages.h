#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvel/channel/Records.h"

namespace Channel {

/// The text form of the channel's callback messages.
///
/// The channel delivers each result as one message to the scene object that carries the
/// registered listener: the message's name is the callback's name ("onInitFailed", ...) and its
/// text is the JSON object of the record for the callbacks that take one, the text itself for
/// `onSucceed`, `onFailed`, `onCallbackSuccess` and `onCallbackFaild`, and empty text for the
/// others. `QuickSDKListener` turns such a message back into the record and the callback.
namespace ListenerMessages {

std::string Encode(const ErrorMsg& record);
std::string Encode(const UserInfo& record);
std::string Encode(const PayResult& record);

/// Builds a new record from a message text. A text that is not a JSON object, or a member of
/// the wrong kind, leaves the fields none: the callback still gets a record. Never throws.
std::shared_ptr<ErrorMsg> DecodeErrorMsg(std::string_view text);
std::shared_ptr<UserInfo> DecodeUserInfo(std::string_view text);
std::shared_ptr<PayResult> DecodePayResult(std::string_view text);

}  // namespace ListenerMessages
}  // namespace Channel
