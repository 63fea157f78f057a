#pragma once

namespace Channel {
class SimulatedChannel;
}

namespace Channel::detail {

/// Wires the device to the engine: deliveries go through the main thread's queue (so they run
/// at the start of a later frame), messages reach the object by name, and ending the game quits
/// the application.
void ConnectToEngine(SimulatedChannel& device);

}  // namespace Channel::detail
