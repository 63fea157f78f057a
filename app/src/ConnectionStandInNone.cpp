// This build offers the launcher no other source of the game server's address.
#include "korvel/shell/ConnectionStandIn.h"

namespace Shell {

std::string StandInForConnectionManager(nlohmann::json&) { return {}; }

std::string HttpBaseUrlOf(const nlohmann::json& fields) {
  const int ipType = fields.value("ipType", 0);
  const std::string ip = fields.value("ip", std::string("127.0.0.1"));
  if (ipType == 0 || ipType == 4 || ipType == 5) return "https://" + ip;
  return "http://" + ip + ":" + std::to_string(fields.value("httpPort", 8080));
}

}  // namespace Shell
