#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/SimpleNetChannel.h"

namespace Korvel::Sdk {

/// A net channel that talks to an in-process server function instead of a socket: for tests,
/// benchmarks and the demo.
///
/// Every frame written is parsed and handed to the server, whose reply (if any) is encoded and
/// held; held frames reach the SDK dispatch only when `Pump()` runs, never from inside
/// `WriteAndFlush`, so a reply is always dispatched after its request was registered.
///
/// Thread safety: one thread writes and pumps.
class LoopbackNetChannel : public SimpleNetChannel {
 public:
  /// The server: the request envelope in, the reply envelope (or none) out.
  using Server = std::function<std::optional<ExternalMessage>(const ExternalMessage& request)>;

  explicit LoopbackNetChannel(Server server = {}) : server_(std::move(server)) {}

  /// A server that answers every business request with status 0, its `cmd_merge`, its `msg_id`
  /// and its payload, and every heartbeat with status 0 and no payload.
  static std::optional<ExternalMessage> Echo(const ExternalMessage& request);

  void SetServer(Server server) { server_ = std::move(server); }
  /// Keep a copy of every frame written (on by default).
  void SetRecording(bool recording) noexcept { recording_ = recording; }

  void Prepare() override { ++prepareCount_; }
  using SimpleNetChannel::WriteAndFlush;
  void WriteAndFlush(std::span<const std::uint8_t> bytes) override;

  /// Holds one frame to deliver at the next `Pump()` (a broadcast, a late reply, a heartbeat).
  void Push(const ExternalMessage& message);
  void PushFrame(std::span<const std::uint8_t> frame);
  /// Delivers every held frame in order (frames held meanwhile wait for the next pump): each is
  /// parsed and handed to `AcceptMessage`. Returns how many were delivered.
  std::size_t Pump();
  /// Drops the held frames.
  void DropHeld();

  [[nodiscard]] std::size_t HeldCount() const noexcept { return heldSizes_.size(); }
  [[nodiscard]] const std::vector<std::vector<std::uint8_t>>& Frames() const noexcept { return frames_; }
  [[nodiscard]] std::size_t WriteCount() const noexcept { return writeCount_; }
  [[nodiscard]] int PrepareCount() const noexcept { return prepareCount_; }

 private:
  Server server_;
  bool recording_ = true;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::uint8_t> held_;
  std::vector<std::size_t> heldSizes_;
  std::size_t writeCount_ = 0;
  int prepareCount_ = 0;
};

}  // namespace Korvel::Sdk
