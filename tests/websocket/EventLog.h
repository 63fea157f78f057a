#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel.pb.h"
#include "korvel/websocket/Client.h"

namespace Korvel::Testing {

using WebSocket::Client;

/// Everything one client raised, in order.
struct EventLog {
  std::vector<std::string> kinds;  // "open", "message", "error", "close"
  std::vector<WebSocket::MessageEventArgs> messages;
  std::vector<WebSocket::ErrorEventArgs> errors;
  std::vector<WebSocket::CloseEventArgs> closes;

  void Attach(Client& client) {
    client.OnOpen += [this](Client&, const WebSocket::OpenEventArgs&) { kinds.push_back("open"); };
    client.OnMessage += [this](Client&, const WebSocket::MessageEventArgs& args) {
      kinds.push_back("message");
      messages.push_back(args);
    };
    client.OnError += [this](Client&, const WebSocket::ErrorEventArgs& args) {
      kinds.push_back("error");
      errors.push_back(args);
    };
    client.OnClose += [this](Client&, const WebSocket::CloseEventArgs& args) {
      kinds.push_back("close");
      closes.push_back(args);
    };
  }
};

/// Runs the client's per-frame dispatch until `done` holds; a bounded wait on its event queue.
inline bool PumpUntil(Client& client, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    client.DispatchMessageQueue();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    client.WaitForEvents(left);
  }
}

inline std::vector<std::uint8_t> Bytes(const google::protobuf::Message& message) {
  const std::string text = message.SerializeAsString();
  return {text.begin(), text.end()};
}

inline korvel::Sdk::ExternalMessage Envelope(const std::vector<std::uint8_t>& bytes) {
  korvel::Sdk::ExternalMessage message;
  EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  return message;
}

inline korvel::Sdk::ExternalMessage Request(std::int32_t cmdMerge, std::int32_t msgId,
                                            const google::protobuf::Message* payload = nullptr) {
  korvel::Sdk::ExternalMessage request;
  request.set_cmd_code(1);
  request.set_cmd_merge(cmdMerge);
  request.set_msg_id(msgId);
  if (payload != nullptr) request.set_data(payload->SerializeAsString());
  return request;
}

}  // namespace Korvel::Testing
