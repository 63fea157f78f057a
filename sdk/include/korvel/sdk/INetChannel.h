#pragma once

#include <cstdint>
#include <span>

#include "korvel/sdk/ExternalMessage.h"

namespace Korvel::Sdk {

/// The transport through which the SDK sends envelopes.
///
/// Thread safety: called on the thread that sends (the main thread in this system). A channel
/// delivers received envelopes only from its own event turn, never from inside `WriteAndFlush`.
class INetChannel {
 public:
  virtual ~INetChannel() = default;

  /// Makes the channel ready to carry envelopes: opens (or opens again) its connection.
  virtual void Prepare() = 0;
  /// Sends one envelope.
  virtual void WriteAndFlush(const ExternalMessage& message) = 0;
  /// Sends bytes that already hold one encoded envelope, as one frame. The bytes are valid only
  /// during the call: a channel that sends later copies them.
  virtual void WriteAndFlush(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace Korvel::Sdk
