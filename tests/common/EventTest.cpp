/*
 * Checks an event as an ordered list of delegates. += appends, duplicates included; -= takes out
 * one equal entry or does nothing; Raise walks the list as it stood at the start and lets a
 * handler's exception through. Delegates are equal when they name the same function, or the same
 * object and method; delegates made from lambdas are equal only when one is a copy of the other.
 */
#include "korvel/common/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A free function has no object to record into, so a test that uses it points this at its own
// vector first.
std::vector<std::string>* g_calls = nullptr;
void FreeHandler(int value) { g_calls->push_back("free " + std::to_string(value)); }

struct Listener {
  std::vector<std::string>* calls;
  void OnValue(int value) { calls->push_back("member " + std::to_string(value)); }
};

TEST(Event, RaisesHandlersInSubscriptionOrderAndTwiceWhenSubscribedTwice) {
  std::vector<std::string> calls;
  g_calls = &calls;
  Listener listener{&calls};
  Korvel::Event<int> event;
  event += FreeHandler;
  event += Korvel::Delegate<void(int)>(&listener, &Listener::OnValue);
  event += FreeHandler;
  event.Raise(7);
  EXPECT_EQ(calls, (std::vector<std::string>{"free 7", "member 7", "free 7"}));
}

TEST(Event, UnsubscribeRemovesTheMostRecentEqualSubscription) {
  std::vector<std::string> calls;
  g_calls = &calls;
  Listener listener{&calls};
  Korvel::Event<int> event;
  event += FreeHandler;
  event += Korvel::Delegate<void(int)>(&listener, &Listener::OnValue);
  event += FreeHandler;
  event -= FreeHandler;
  // A newly built delegate matches the subscribed one, since object and method decide, not the
  // delegate instance.
  event -= Korvel::Delegate<void(int)>(&listener, &Listener::OnValue);
  event -= Korvel::Delegate<void(int)>(&listener, &Listener::OnValue);  // no longer there: nothing happens
  event.Raise(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"free 1"}));
}

TEST(Event, LambdaIdentityFollowsCopiesNotEqualCode) {
  int count = 0;
  Korvel::Delegate<void(int)> handler([&](int) { ++count; });
  Korvel::Delegate<void(int)> lookalike([&](int) { ++count; });
  Korvel::Event<int> event;
  event += handler;
  // Same code but built separately, so this removes nothing and the next Raise still counts to 1.
  event -= lookalike;
  event.Raise(0);
  EXPECT_EQ(count, 1);
  event -= handler;
  event.Raise(0);
  EXPECT_EQ(count, 1);
}

TEST(Event, AThrowingHandlerStopsTheLaterOnes) {
  std::vector<int> calls;
  Korvel::Event<> event;
  event += [&] { calls.push_back(1); };
  event += [&] { throw std::runtime_error("boom"); };
  event += [&] { calls.push_back(3); };
  EXPECT_THROW(event.Raise(), std::runtime_error);
  EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(Event, ARaiseUsesTheListItStartedWith) {
  std::vector<int> calls;
  Korvel::Event<> event;
  Korvel::Delegate<void()> second([&] { calls.push_back(2); });
  event += [&] {
    calls.push_back(1);
    // During the first Raise `second` only joins the list; the next Raise runs it, giving 1, 1, 2,
    // and appends it once more.
    event += second;
  };
  event.Raise();
  EXPECT_EQ(calls, std::vector<int>{1});
  event.Raise();
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 2}));
}

TEST(Event, ConcurrentSubscriptionsAreNotLost) {
  Korvel::Event<> event;
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) event += [&] { ++count; };
    });
  }
  // All 4 * 250 subscriptions must be in before Raise; a lost append would leave the count below
  // 1000.
  for (auto& thread : threads) thread.join();
  event.Raise();
  EXPECT_EQ(count.load(), 1000);
}

}  // namespace
