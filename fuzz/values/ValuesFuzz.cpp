// Payload decoders: every value message decodes any bytes without crashing, and whatever decodes
// re-encodes stably. The first byte picks the message.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzCheck.h"
#include "korvel/sdk/ValueMessages.h"

namespace {

using namespace Korvel::Sdk;

using Korvel::Fuzz::Check;

template <class T>
void RoundTrip(std::span<const std::uint8_t> bytes) {
  T message;
  try {
    message.MergeFrom(bytes);
  } catch (const InvalidProtocolBufferError&) {
    (void)message.ToByteArray();  // what was decoded before the fault is still a message
    return;
  }
  const std::vector<std::uint8_t> encoded = message.ToByteArray();
  Check(encoded.size() == static_cast<std::size_t>(message.CalculateSize()));
  // Decoded from a byte string (a payload as a reply carries it), its fields share the bytes.
  T shared;
  MergeFromBytes(shared, ByteString::CopyFrom(bytes));
  Check(shared == message);
  Check(shared.ToByteArray() == encoded);
  T again;
  again.MergeFrom(std::span<const std::uint8_t>(encoded));
  Check(again == message);
  Check(again.ToByteArray() == encoded);
  T merged = message.Clone();
  merged.MergeFrom(again);
  (void)merged.ToByteArray();
  (void)message.ToString();
  (void)message.ToJson(true);
  try {
    (void)T::Parser().ParseFrom(bytes);
  } catch (const InvalidProtocolBufferError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // For example, 10 % 9 = 1 picks IntValueList; remainder 8 falls to the default.
  switch (data[0] % 9) {
    case 0:
      RoundTrip<IntValue>(bytes);
      break;
    case 1:
      RoundTrip<IntValueList>(bytes);
      break;
    case 2:
      RoundTrip<LongValue>(bytes);
      break;
    case 3:
      RoundTrip<LongValueList>(bytes);
      break;
    case 4:
      RoundTrip<StringValue>(bytes);
      break;
    case 5:
      RoundTrip<StringValueList>(bytes);
      break;
    case 6:
      RoundTrip<BoolValue>(bytes);
      break;
    case 7:
      RoundTrip<BoolValueList>(bytes);
      break;
    default:
      RoundTrip<ByteValueList>(bytes);
      break;
  }
  return 0;
}
