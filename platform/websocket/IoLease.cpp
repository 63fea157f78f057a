/*
 * Lends the shared I/O loop to the constructing thread, which then drives it through `RunFor`
 * until the lease is destroyed.
 */
#include "korvel/websocket/IoLease.h"

#include "detail/IoService.h"

namespace Korvel::WebSocket {

IoLease::IoLease() : io_(detail::IoService::Shared()) { io_->Lend(); }

IoLease::~IoLease() { io_->Reclaim(); }

bool IoLease::RunFor(std::optional<std::chrono::nanoseconds> limit) { return io_->RunFor(limit); }

void IoLease::Interrupt() { detail::IoService::Shared()->Interrupt(); }

}  // namespace Korvel::WebSocket
