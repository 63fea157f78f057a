#include "detail/IoService.h"

#include <cstdio>
#include <exception>

namespace Korvel::WebSocket::detail {

IoService::IoService() : work_(boost::asio::make_work_guard(context_)) {
  thread_ = std::thread([this] {
    for (;;) {
      try {
        context_.run();
        return;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "websocket I/O thread: %s\n", error.what());
      }
    }
  });
}

IoService::~IoService() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<IoService> IoService::Shared() {
  static const std::shared_ptr<IoService> service = std::make_shared<IoService>();
  return service;
}

}  // namespace Korvel::WebSocket::detail
