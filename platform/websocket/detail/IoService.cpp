#include "detail/IoService.h"

#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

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

IoService::~IoService() { Stop(); }

void IoService::Stop() {
  work_.reset();
  context_.stop();
  // Never from the thread itself (a handler that ends the process): it cannot wait for itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<IoService> IoService::Shared() {
  // OpenSSL registers its clean-up at exit when it starts. Starting it here, before the service
  // exists, makes that clean-up run after the service has stopped and joined its thread.
  static const bool opensslStarted = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)opensslStarted;
  // The same for Boost's table that turns its error categories into standard ones: the thread
  // fills it as errors arrive, so it must be there before the thread and outlive it.
  static const bool categoriesStarted = [] {
    (void)static_cast<std::error_code>(boost::system::error_code(boost::asio::error::eof));
    return true;
  }();
  (void)categoriesStarted;
  static const std::shared_ptr<IoService> service = std::make_shared<IoService>();
  // A connection still open at exit keeps the service past its static: stop the thread at exit
  // all the same, before anything it uses is torn down.
  static const bool stopsAtExit = std::atexit([] { service->Stop(); }) == 0;
  (void)stopsAtExit;
  return service;
}

}  // namespace Korvel::WebSocket::detail
