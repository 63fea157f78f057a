#pragma once

#include <utility>  // before Boost.Asio, which uses std::exchange

#include <boost/beast/core.hpp>
#include <chrono>
#include <cstddef>

// The wait for the next request on a kept-alive HTTP connection, shared by the devserver's HTTP
// services.
namespace Korvel::DevServer::detail {

/// Waits, at most `idle`, until the first bytes of the connection's next request have arrived in
/// `buffer`, then calls `ready(error)`; at once when `buffer` holds some already (a pipelined
/// request). A connection silent for `idle` is closed and `ready` gets `beast::error::timeout`.
/// The caller then gives the rest of the request its own time limit.
template <class Stream, class Ready>
void AwaitNextRequest(Stream& stream, boost::beast::flat_buffer& buffer, std::chrono::milliseconds idle, Ready ready) {
  if (buffer.size() > 0) return ready(boost::beast::error_code());
  constexpr std::size_t kFirstRead = 4096;
  boost::beast::get_lowest_layer(stream).expires_after(idle);
  stream.async_read_some(buffer.prepare(kFirstRead),
                         [&buffer, ready = std::move(ready)](boost::beast::error_code error, std::size_t size) mutable {
                           buffer.commit(size);
                           ready(error);
                         });
}

}  // namespace Korvel::DevServer::detail
