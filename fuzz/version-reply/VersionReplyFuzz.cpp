// The game server's reply to the version check is outside input. Its body must either be refused
// with one of the errors the launcher reports (not JSON or nested too deep, not a record, members
// it reads that do not fit, no usable required version) or give a record whose required version
// is a 32-bit integer. The `message` it never reads cannot fail it.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "detail/LauncherTexts.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"

namespace {

using Korvel::Fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  StatuCodeData status;
  try {
    status = LauncherText::ReadVersionReply(body);
  } catch (const nlohmann::json::parse_error&) {
    return 0;
  } catch (const nlohmann::json::out_of_range& error) {
    Check(error.id == 406);  // a number beyond a double
    return 0;
  } catch (const Korvel::NullReferenceError&) {
    return 0;
  } catch (const Korvel::DecodingError& error) {
    Check(std::string(error.what()).rfind("the version reply cannot be read: ", 0) == 0);
    return 0;
  }
  // The code is the number the server wrote, never a wrapped-around one.
  const nlohmann::json reply = Korvel::ParseJson(body);
  if (const auto code = reply.find("code"); code != reply.end() && code->is_number_integer()) {
    Check(code->is_number_unsigned() ? code->get<std::uint64_t>() == static_cast<std::uint64_t>(status.code)
                                     : code->get<std::int64_t>() == status.code);
  }
  // The message holds the text of what the server wrote there when that is a string, a number or a
  // boolean, else none; whatever it was, the rest of the reply reads the same without it.
  if (const auto message = reply.find("message"); message != reply.end()) {
    const bool text = message->is_string() || message->is_number() || message->is_boolean();
    Check(text ? status.message == Korvel::TextOfJson(*message) : !status.message);
    nlohmann::json without = reply;
    without.erase("message");
    Check(nlohmann::json(LauncherText::ReadVersionReply(without.dump())).dump() ==
          nlohmann::json(StatuCodeData{status.code, {}, status.data}).dump());
  }
  // The record writes back to JSON that reads as the same record.
  const std::string written = nlohmann::json(status).dump();
  Check(nlohmann::json(LauncherText::ReadVersionReply(written)).dump() == written);
  if (status.code != 200) return 0;
  try {
    const std::int32_t required = LauncherText::RequiredVersion(status.data);
    Check(LauncherText::RequiredVersion(nlohmann::json(std::to_string(required))) == required);
  } catch (const Korvel::NullReferenceError&) {
    Check(status.data.is_null());
  } catch (const Korvel::DecodingError&) {
  }
  return 0;
}
