#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SdkFixture.h"
#include "korvel/sdk/Sdk.h"

namespace Korvel::Sdk {
namespace {

// A fresh SDK: the system clock and the timer thread, not manual expiry.
class ExpiryThread : public Testing::FreshSdk {};

// The real timer thread on the real clock: entries leave the table by themselves, no earlier
// than their time-out (the first ones armed wake the idle timer), the dispatching thread is told,
// and awaited requests still complete on this thread.
TEST_F(ExpiryThread, RemovesDueEntriesOnItsOwnAndNeverEarly) {
  auto channel = std::make_shared<LoopbackNetChannel>();
  KorvelSetting::NetChannel = channel;
  KorvelSetting::RequestCommandTimeout = 30;
  std::atomic<int> told{0};
  RequestExpiry::SetOnExpired([&told] { ++told; });
  const auto sent = std::chrono::steady_clock::now();
  auto request = RequestCommand::Of(65538)->Execute();
  ResponseAwaitable awaited = RequestCommand::OfAwait(65538);

  const auto limit = sent + std::chrono::seconds(10);
  while (CommandManager::PendingCount() != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(CommandManager::PendingCount(), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(30));
  EXPECT_GE(told.load(), 1);
  EXPECT_FALSE(awaited.IsReady());
  EXPECT_EQ(RequestExpiry::DispatchTimeouts(), 1u);
  ASSERT_TRUE(awaited.IsReady());
  EXPECT_EQ(awaited.Result()->GetResponseStatus(), RequestCommand::TimeoutStatus);
  RequestExpiry::SetOnExpired(nullptr);  // before `told` goes: the timer may still be calling it
}

}  // namespace
}  // namespace Korvel::Sdk
