#include "korvel/channel/ListenerMessages.h"

#include "korvel/common/Json.h"

namespace Channel::ListenerMessages {
namespace {

template <class R>
std::string EncodeRecord(const R& record) {
  nlohmann::ordered_json json = record;
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw here.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class R>
std::shared_ptr<R> DecodeRecord(std::string_view text) {
  auto record = std::make_shared<R>();
  const nlohmann::json json = Korvel::ParseJsonOrDiscarded(text);
  if (!json.is_object()) return record;
  // Each field is read on its own, so one member of the wrong kind spoils only itself.
  Korvel::ForEachField(*record, [&](std::string_view name, Text& value) {
    const auto it = json.find(name);
    if (it != json.end() && it->is_string()) value = it->get<std::string>();
  });
  return record;
}

}  // namespace

std::string Encode(const ErrorMsg& record) { return EncodeRecord(record); }
std::string Encode(const UserInfo& record) { return EncodeRecord(record); }
std::string Encode(const PayResult& record) { return EncodeRecord(record); }

std::shared_ptr<ErrorMsg> DecodeErrorMsg(std::string_view text) { return DecodeRecord<ErrorMsg>(text); }
std::shared_ptr<UserInfo> DecodeUserInfo(std::string_view text) { return DecodeRecord<UserInfo>(text); }
std::shared_ptr<PayResult> DecodePayResult(std::string_view text) { return DecodeRecord<PayResult>(text); }

}  // namespace Channel::ListenerMessages
