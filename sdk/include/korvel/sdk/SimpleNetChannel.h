#pragma once

#include <cstdint>
#include <span>

#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/INetChannel.h"

namespace Korvel::Sdk {

/// The base of every net channel. A concrete channel overrides `Prepare()` and the byte overload
/// of `WriteAndFlush` (add `using SimpleNetChannel::WriteAndFlush;` to keep the envelope overload
/// visible), and hands every envelope it receives to `AcceptMessage`; an override of
/// `AcceptMessage` calls this one first.
///
/// Thread safety: as `INetChannel`; `AcceptMessage` runs the dispatch on the calling thread.
class SimpleNetChannel : public INetChannel {
 public:
  /// Not implemented here: throws `NotImplementedError`.
  void Prepare() override;
  /// Encodes the envelope (the size first, then one buffer of that size) and calls the byte
  /// overload through the virtual call.
  void WriteAndFlush(const ExternalMessage& message) override;
  /// Not implemented here: throws `NotImplementedError`.
  void WriteAndFlush(std::span<const std::uint8_t> bytes) override;
  /// Runs the SDK's inbound dispatch for one received envelope.
  virtual void AcceptMessage(const ExternalMessagePtr& message);

 protected:
  SimpleNetChannel() = default;
};

}  // namespace Korvel::Sdk
