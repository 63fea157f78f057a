/*
 * Records what a WebSocket client raises and drives that client from the test's own thread until a
 * condition holds. A log subscribes to the client's events and fills while one of the two pump
 * functions dispatches the client's queue; both test their condition right after each dispatch.
 * The remaining helpers turn protobuf messages into bytes and back, build requests, and list reply
 * ids for comparison with an expected sequence.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "korvel.pb.h"
#include "korvel/websocket/Client.h"
#include "korvel/websocket/IoLease.h"

namespace Korvel::Testing {

using WebSocket::Client;
using WebSocket::IoLease;

/// Everything one client raised, in order.
struct EventLog {
  std::vector<std::string> kinds;  // "open", "message", "error", "close"
  std::vector<WebSocket::MessageEventArgs> messages;
  std::vector<WebSocket::ErrorEventArgs> errors;
  std::vector<WebSocket::CloseEventArgs> closes;

  // The handlers capture this log's address, so the log has to stay in place and outlive the
  // client's last dispatch. A copied or moved log would not receive the events.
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
    // Dispatching before the test lets events that are already queued count, even when `limit` is
    // zero.
    client.DispatchMessageQueue();
    if (done()) return true;
    // The cast drops fractions, so with less than one millisecond left this gives 0 and the wait
    // ends as a timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    client.WaitForEvents(left);
  }
}

/// Runs the leased I/O and the client's dispatch on this thread until `done` holds.
inline bool RunLeasedUntil(IoLease& lease, Client& client, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    client.DispatchMessageQueue();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Short slices let the queue and the deadline be looked at in between. A false result ends the
    // loop without another dispatch.
    if (!lease.RunFor(std::chrono::milliseconds(100))) return false;
  }
}

inline std::vector<std::uint8_t> Bytes(const google::protobuf::Message& message) {
  const std::string text = message.SerializeAsString();
  return {text.begin(), text.end()};
}

inline korvel::Sdk::ExternalMessage Envelope(const std::vector<std::uint8_t>& bytes) {
  korvel::Sdk::ExternalMessage message;
  // A failed parse marks the test as failed but does not stop it; the caller still gets the
  // message.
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

/// The message ids of the replies received, in order of arrival.
inline std::vector<std::int32_t> ReplyIds(const EventLog& log) {
  std::vector<std::int32_t> ids;
  for (const auto& message : log.messages) ids.push_back(Envelope(message.data).msg_id());
  return ids;
}

// OneTo(3) gives 1, 2, 3 and OneTo(0) an empty list; `last` must not be negative, because it is
// cast to an unsigned size.
inline std::vector<std::int32_t> OneTo(int last) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(last));
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

}  // namespace Korvel::Testing
