#include "detail/IoService.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace Korvel::WebSocket::detail {

namespace {

// Waking a sleeping thread costs tens of microseconds, as much as a loopback round trip. After
// it has handled work the I/O thread stays awake this long, polling, so that the reply that
// follows a send, and the send that follows a reply, find it running. An idle connection costs
// nothing; a heartbeat a second (its send, then its reply) keeps it awake about half a
// millisecond each second.
constexpr auto kHotWindow = std::chrono::microseconds(250);

}  // namespace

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

void IoService::RunUntilStopped() {
  using Clock = std::chrono::steady_clock;
  while (context_.run_one() > 0) {
    auto hotUntil = Clock::now() + kHotWindow;
    while (!context_.stopped()) {
      const auto now = Clock::now();
      if (context_.poll() > 0) {
        hotUntil = Clock::now() + kHotWindow;
      } else if (now >= hotUntil) {
        break;
      } else {
        std::this_thread::yield();  // a thread waiting for this core goes first
      }
    }
  }
}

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
