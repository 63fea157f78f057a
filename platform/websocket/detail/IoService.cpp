#include "detail/IoService.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <exception>

namespace Korvel::WebSocket::detail {

IoService::IoService() : work_(boost::asio::make_work_guard(context_)) {
  thread_ = std::thread([this] {
    for (;;) {
      try {
        RunUntilStopped();
        return;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "websocket I/O thread: %s\n", error.what());
      }
    }
  });
}

// The thread blocks in the reactor whenever it has nothing to do: an idle connection costs
// nothing, and a reply wakes it like any other socket event.
void IoService::RunUntilStopped() { context_.run(); }

IoService::~IoService() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<IoService> IoService::Shared() {
  // OpenSSL registers its clean-up at exit when it starts. Starting it here, before the service
  // exists, makes that clean-up run after the service has stopped and joined its thread.
  static const bool opensslStarted = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)opensslStarted;
  static const std::shared_ptr<IoService> service = std::make_shared<IoService>();
  return service;
}

}  // namespace Korvel::WebSocket::detail
