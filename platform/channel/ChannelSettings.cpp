#include "korvel/channel/ChannelSettings.h"

#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/common/RegularFile.h"

namespace Channel {

ChannelSettings ChannelSettings::Parse(std::string_view json) {
  const nlohmann::json document = Korvel::ParseJsonOrDiscarded(json);
  if (!document.is_object()) throw Korvel::DecodingError("channel settings: not a JSON object");
  ChannelSettings settings;
  try {
    document.get_to(settings);
  } catch (const nlohmann::json::exception& error) {
    throw Korvel::DecodingError(std::string("channel settings: ") + error.what());
  }
  // An explicit null answers no text, where an absent member keeps the default answer.
  const auto nullMember = [&](const char* name) {
    const auto it = document.find(name);
    return it != document.end() && it->is_null();
  };
  if (nullMember("deviceId")) settings.deviceId.reset();
  if (nullMember("goodsInfos")) settings.goodsInfos.reset();
  for (const std::string& outcome : settings.pay) {
    if (outcome != "success" && outcome != "failed" && outcome != "cancel") {
      throw Korvel::DecodingError("channel settings: unknown pay outcome \"" + outcome + "\"");
    }
  }
  if (settings.privacy != "agree" && settings.privacy != "refuse") {
    throw Korvel::DecodingError("channel settings: unknown privacy outcome \"" + settings.privacy + "\"");
  }
  return settings;
}

ChannelSettings ChannelSettings::Load(const std::filesystem::path& path) {
  return Parse(Korvel::ReadRegularFile(path, "channel settings"));
}

}  // namespace Channel
