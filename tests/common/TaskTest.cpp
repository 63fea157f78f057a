/*
 * Checks coroutines that run at once, on the caller's thread, until they wait for a Completion.
 * Completion::Set continues the waiting chain before it returns, on the thread that called it.
 * Result gives the value or rethrows the stored exception, and throws logic_error while the task
 * is unfinished.
 */
#include "korvel/common/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using Korvel::Completion;
using Korvel::Task;

Task<int> Immediate(int value) { co_return value; }

Task<int> WaitFor(Completion<int>& completion) { co_return co_await completion; }

Task<std::string> Chain(Completion<int>& completion, std::vector<std::string>& trace) {
  trace.push_back("before");
  // Set reaches this line through WaitFor: the inner task ends first and then resumes this one.
  int value = co_await WaitFor(completion);
  trace.push_back("after");
  co_return std::to_string(value * 2);
}

Task<> Throws(Completion<int>& completion) {
  co_await completion;
  throw std::runtime_error("failed");
}

TEST(Task, StartsEagerlyAndCompletesSynchronouslyWhenNothingSuspends) {
  Task<int> task = Immediate(5);
  ASSERT_TRUE(task.IsReady());
  EXPECT_EQ(task.Result(), 5);
}

TEST(Task, AwaiterResumesWhenTheCompletionIsSet) {
  Completion<int> completion;
  std::vector<std::string> trace;
  Task<std::string> task = Chain(completion, trace);
  EXPECT_EQ(trace, std::vector<std::string>{"before"});
  EXPECT_FALSE(task.IsReady());
  EXPECT_THROW(task.Result(), std::logic_error);
  completion.Set(21);
  ASSERT_TRUE(task.IsReady());
  EXPECT_EQ(trace, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(task.Result(), "42");
}

TEST(Task, ExceptionsReachTheReader) {
  Completion<int> completion;
  Task<> task = Throws(completion);
  // The exception is stored in the task, so Set itself returns normally.
  completion.Set(0);
  ASSERT_TRUE(task.IsReady());
  EXPECT_THROW(task.Result(), std::runtime_error);
}

TEST(Task, ADroppedTaskRunsToItsEnd) {
  Completion<int> completion;
  auto finished = std::make_shared<bool>(false);
  {
    // Captures nothing on purpose: `body` is gone before the coroutine resumes, and captures would
    // go with it, while parameters live in the coroutine frame.
    auto body = [](Completion<int>& c, std::shared_ptr<bool> done) -> Task<> {
      co_await c;
      *done = true;
    };
    Task<> dropped = body(completion, finished);
  }
  // The Task object is destroyed by now, yet its coroutine is still waiting for Set.
  EXPECT_FALSE(*finished);
  completion.Set(1);
  EXPECT_TRUE(*finished);
}

TEST(Task, ResumesOnTheCompletingThread) {
  Completion<int> completion;
  std::thread::id resumed_on;
  auto body = [](Completion<int>& c, std::thread::id& where) -> Task<> {
    co_await c;
    where = std::this_thread::get_id();
  };
  Task<> task = body(completion, resumed_on);
  std::thread other([&] { completion.Set(3); });
  // Taken before join, after which get_id returns an empty id.
  const std::thread::id other_id = other.get_id();
  other.join();
  EXPECT_TRUE(task.IsReady());
  EXPECT_EQ(resumed_on, other_id);
}

}  // namespace
