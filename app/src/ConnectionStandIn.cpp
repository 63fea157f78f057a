#include "korvel/shell/ConnectionStandIn.h"

#include "detail/HttpBaseUrl.h"  // the launcher's address source while no connection manager exists

namespace Shell {
namespace {

// Removes the first ClientManager component of the tree; returns its fields (null when none).
nlohmann::json TakeClientManager(nlohmann::json& object) {
  if (!object.is_object()) return nullptr;
  if (object.contains("components") && object["components"].is_array()) {
    auto& components = object["components"];
    for (auto it = components.begin(); it != components.end(); ++it) {
      if (it->is_object() && it->value("type", std::string()) == "ClientManager") {
        nlohmann::json fields = it->value("fields", nlohmann::json::object());
        components.erase(it);
        return fields;
      }
    }
  }
  if (object.contains("children") && object["children"].is_array()) {
    for (auto& child : object["children"]) {
      nlohmann::json fields = TakeClientManager(child);
      if (!fields.is_null()) return fields;
    }
  }
  return nullptr;
}

}  // namespace

std::string HttpBaseUrlOf(const nlohmann::json& fields) {
  const int ipType = fields.value("ipType", 0);
  const std::string ip = fields.value("ip", std::string("127.0.0.1"));
  // Official 0, Test 4 and Match 5 are served over TLS on the default port.
  if (ipType == 0 || ipType == 4 || ipType == 5) return "https://" + ip;
  return "http://" + ip + ":" + std::to_string(fields.value("httpPort", 8080));
}

std::string StandInForConnectionManager(nlohmann::json& scene) {
  nlohmann::json fields;
  if (scene.contains("objects") && scene["objects"].is_array()) {
    for (auto& object : scene["objects"]) {
      fields = TakeClientManager(object);
      if (!fields.is_null()) break;
    }
  }
  if (fields.is_null()) return {};
  std::string address = HttpBaseUrlOf(fields);
  LauncherSeam::SetHttpBaseUrlSource([address] { return address; });
  return address;
}

}  // namespace Shell
