/*
 * Stands in for a network by passing written frames to an optional server function in the same
 * process. Replies are encoded into held_, back to back, while heldSizes_ records the length of
 * each; the two must change together, or the frame borders are lost. Nothing reaches the receiving
 * side until Pump is called.
 */
#include "korvel/sdk/LoopbackNetChannel.h"

namespace Korvel::Sdk {

std::optional<ExternalMessage> LoopbackNetChannel::Echo(const ExternalMessage& request) {
  ExternalMessage reply;
  reply.SetResponseStatus(0);
  // A request with command code 0 is answered with the status alone, without merge, id or data.
  if (request.CmdCode() == 0) return reply;
  reply.SetCmdCode(request.CmdCode());
  reply.SetCmdMerge(request.CmdMerge());
  reply.SetMsgId(request.MsgId());
  if (request.HasData()) reply.SetData(request.Data());
  return reply;
}

void LoopbackNetChannel::WriteAndFlush(std::span<const std::uint8_t> bytes) {
  ++writeCount_;
  if (recording_) frames_.emplace_back(bytes.begin(), bytes.end());
  // Without a server function the write is still counted, and recorded if asked, but no reply is
  // held.
  if (!server_) return;
  const ExternalMessage request = ExternalMessage::Parser().ParseFrom(bytes);
  std::optional<ExternalMessage> reply = server_(request);
  if (reply) Push(*reply);
}

void LoopbackNetChannel::Push(const ExternalMessage& message) {
  const auto size = static_cast<std::size_t>(message.CalculateSize());
  const std::size_t offset = held_.size();
  held_.resize(offset + size);
  message.InternalWriteTo(held_.data() + offset);
  heldSizes_.push_back(size);
}

void LoopbackNetChannel::PushFrame(std::span<const std::uint8_t> frame) {
  held_.insert(held_.end(), frame.begin(), frame.end());
  heldSizes_.push_back(frame.size());
}

std::size_t LoopbackNetChannel::Pump() {
  // Take the held frames out first: a callback may send again (its reply waits for the next
  // pump) or even pump again.
  std::vector<std::uint8_t> frames;
  std::vector<std::size_t> sizes;
  frames.swap(held_);
  sizes.swap(heldSizes_);
  std::size_t offset = 0;
  std::size_t delivered = 0;
  for (const std::size_t size : sizes) {
    // Offsets are running sums: held sizes 10 and 6 give bytes 0 to 9 and then 10 to 15.
    const std::span<const std::uint8_t> frame(frames.data() + offset, size);
    offset += size;
    AcceptMessage(ExternalMessage::Parser().ParseShared(frame));
    ++delivered;
  }
  // Give the buffers back for reuse when nothing new was held meanwhile.
  if (held_.empty() && heldSizes_.empty()) {
    // Clearing a vector keeps its capacity, so the next pushes can fill the same memory.
    frames.clear();
    sizes.clear();
    held_.swap(frames);
    heldSizes_.swap(sizes);
  }
  return delivered;
}

void LoopbackNetChannel::DropHeld() {
  held_.clear();
  heldSizes_.clear();
}

}  // namespace Korvel::Sdk
