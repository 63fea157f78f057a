/*
 * Checks the coroutine type Task and the Completion it can wait on. A task runs at once up to its
 * first suspension; setting the completion resumes it, and whatever awaits it, within the call to
 * Set. Its value or exception is then read through Result or co_await. A failure that nobody reads
 * goes to a process-wide sink, which RecordedReports replaces for as long as it lives.
 */
#include "korvel/common/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Korvel::Completion;
using Korvel::Task;
using Korvel::UnobservedTaskFailure;

Task<int> Immediate(int value) { co_return value; }

// Holds the completion by reference, so the completion must outlive the suspended task.
Task<int> WaitFor(Completion<int>& completion) { co_return co_await completion; }

// Suspends through a second task, so one Set has to resume WaitFor first and then this coroutine.
Task<std::string> Chain(Completion<int>& completion, std::vector<std::string>& trace) {
  trace.push_back("before");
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
  // Result does not block: asking before the task is ready throws.
  EXPECT_THROW(task.Result(), std::logic_error);
  // 21 passes through WaitFor and is doubled in Chain to "42"; all of it has happened by the time
  // Set returns.
  completion.Set(21);
  ASSERT_TRUE(task.IsReady());
  EXPECT_EQ(trace, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(task.Result(), "42");
}

TEST(Task, ExceptionsReachTheReader) {
  Completion<int> completion;
  Task<> task = Throws(completion);
  completion.Set(0);
  ASSERT_TRUE(task.IsReady());
  EXPECT_THROW(task.Result(), std::runtime_error);
}

TEST(Task, ADroppedTaskRunsToItsEnd) {
  Completion<int> completion;
  auto finished = std::make_shared<bool>(false);
  {
    // The lambda captures nothing on purpose. Captures live in the closure, which is gone when the
    // coroutine resumes, whereas parameters are kept in the coroutine's frame; the shared_ptr is
    // therefore passed by value.
    auto body = [](Completion<int>& c, std::shared_ptr<bool> done) -> Task<> {
      co_await c;
      *done = true;
    };
    // The Task object is destroyed while its coroutine is still suspended; that must neither
    // cancel the coroutine nor free its frame early.
    Task<> dropped = body(completion, finished);
  }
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
  // Taken before join, since a joined std::thread no longer has an id. The join also makes it safe
  // to read resumed_on from this thread.
  const std::thread::id other_id = other.get_id();
  other.join();
  EXPECT_TRUE(task.IsReady());
  EXPECT_EQ(resumed_on, other_id);
}

// ---- failures that nothing reads ---------------------------------------------------------------

std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

// Rethrowing is the way to reach the message behind an exception_ptr. The function has no object
// to write to, so it shares the list through Reports().
void Record(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    Reports().push_back(caught.what());
  }
}

// Keeps what reaches the sink of unobserved failures while it lives.
class RecordedReports {
 public:
  // Installs the recorder first and then empties the list, so a test sees only its own reports.
  RecordedReports() : previous_(UnobservedTaskFailure::SetSink(&Record)) { Reports().clear(); }
  ~RecordedReports() { UnobservedTaskFailure::SetSink(previous_); }
  // A copy would restore the previous sink a second time, possibly while another recorder is in
  // place.
  RecordedReports(const RecordedReports&) = delete;
  RecordedReports& operator=(const RecordedReports&) = delete;

 private:
  UnobservedTaskFailure::Sink previous_;
};

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself instead of being stored in the task.
Task<> FailsAtOnce() {
  throw std::runtime_error("failed");
  co_return;
}

// Awaiting counts as reading the failure, so nothing is left to report once it is handled here.
Task<> Catches(Completion<int>& completion) {
  try {
    co_await Throws(completion);
  } catch (const std::runtime_error&) {
  }
}

// The inner failure is read by the await but ends this task too, so it becomes unread again if
// this task is dropped.
Task<> PassesOn(Completion<int>& completion) { co_await Throws(completion); }

struct FailureCase {
  const char* name;
  std::function<void(Completion<int>&)> run;  // ends with the completion set
  std::vector<std::string> reports;
};

TEST(Task, AFailureThatNothingReadsIsReportedOnceAndAReadOneNever) {
  const std::vector<std::string> once{"failed"};
  // A report is due when a failed task's last chance of being read is gone: on failing if it was
  // already dropped, on being dropped if it had already failed. The case that passes the error on
  // must still give one report, not one for each task.
  const FailureCase cases[] = {
      {"dropped before it fails",
       [](Completion<int>& c) {
         { Task<> dropped = Throws(c); }
         c.Set(0);
       },
       once},
      {"held until it failed, then dropped unread",
       [](Completion<int>& c) {
         Task<> held = Throws(c);
         c.Set(0);
         EXPECT_TRUE(held.IsReady());
       },
       once},
      {"its result read",
       [](Completion<int>& c) {
         Task<> held = Throws(c);
         c.Set(0);
         EXPECT_THROW(held.Result(), std::runtime_error);
       },
       {}},
      {"awaited by a task that handles it",
       [](Completion<int>& c) {
         (void)Catches(c);
         c.Set(0);
       },
       {}},
      {"awaited by a task that passes it on and is dropped",
       [](Completion<int>& c) {
         (void)PassesOn(c);
         c.Set(0);
       },
       once},
      {"failed before its first suspension, dropped",
       [](Completion<int>& c) {
         (void)FailsAtOnce();
         c.Set(0);
       },
       once},
      {"succeeded, dropped unread",
       [](Completion<int>& c) {
         (void)WaitFor(c);
         c.Set(0);
       },
       {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block below, so that the completion and what it still holds are gone,
    // with any report made, before the list is compared.
    const RecordedReports recorded;
    {
      Completion<int> completion;
      c.run(completion);
    }
    EXPECT_EQ(Reports(), c.reports);
  }
}

TEST(Task, WithoutASinkAnUnreadFailureGoesToStandardError) {
  // Removes any sink, which selects the fallback, and remembers the old one so that later tests
  // get it back.
  const UnobservedTaskFailure::Sink previous = UnobservedTaskFailure::SetSink(nullptr);
  testing::internal::CaptureStderr();
  (void)FailsAtOnce();
  const std::string written = testing::internal::GetCapturedStderr();
  UnobservedTaskFailure::SetSink(previous);
  EXPECT_NE(written.find("failed"), std::string::npos) << written;
}

}  // namespace
