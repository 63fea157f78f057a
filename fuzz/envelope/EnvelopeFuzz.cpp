// Received frames are outside input: the frame parser must fail cleanly or give an envelope that
// re-encodes stably, and the dispatch must route whatever parses.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "FuzzCheck.h"
#include "korvel/sdk/Sdk.h"

namespace {

using namespace Korvel::Sdk;

class Discard : public IGameConsole {
 public:
  void Log(const LogValue&) override {}
};

using Korvel::Fuzz::Check;

struct Setup {
  Setup() {
    KorvelSetting::GameGameConsole = std::make_shared<Discard>();
    RequestExpiry::SetManual(true);
    ListenCommand::Of(65538, [](const ResponseResultPtr& result) {
      try {
        (void)result->GetInt();
      } catch (const InvalidProtocolBufferError&) {
      } catch (const Korvel::InvalidCastError&) {
      }
      (void)result->GetErrorInfo();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::span<const std::uint8_t> frame(data, size);

  // Stream decoding into an existing envelope never throws anything but the decoding error.
  ExternalMessage streamed;
  try {
    streamed.MergeFrom(frame);
  } catch (const InvalidProtocolBufferError&) {
  }
  (void)streamed.ToByteArray();

  std::shared_ptr<ExternalMessage> message;
  try {
    message = ExternalMessage::Parser().ParseShared(frame);
  } catch (const InvalidProtocolBufferError&) {
    return 0;
  }
  const std::vector<std::uint8_t> encoded = message->ToByteArray();
  Check(encoded.size() == static_cast<std::size_t>(message->CalculateSize()));
  // Parsed as a received frame, its fields share the frame's bytes; the envelope is the same.
  const ExternalMessage shared = ExternalMessage::Parser().ParseFrom(ByteString::CopyFrom(frame));
  Check(shared == *message);
  Check(shared.ToByteArray() == encoded);
  const ExternalMessage again = ExternalMessage::Parser().ParseFrom(encoded);
  Check(again == *message);
  Check(again.GetHashCode() == message->GetHashCode());
  Check(again.ToByteArray() == encoded);
  Check(message->Clone() == *message);
  (void)message->ToString();
  (void)message->ToJson(true);

  CommandManager::AcceptMessage(message);
  return 0;
}
