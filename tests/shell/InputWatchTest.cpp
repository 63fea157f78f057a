#include "korvel/shell/InputWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "korvel/engine/MainThread.h"

namespace {

using namespace std::chrono_literals;
using Engine::MainThread;

// The shell's frame loop sleeps until something wakes it: a key typed, the end of the keys'
// input and a stop signal each must, or the shell would not answer them until its next timer.
// Each wait is bounded, so a lost wake fails instead of hanging.
TEST(InputWatch, KeysTheirEndAndStopSignalsWakeTheFrameLoop) {
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  Shell::InputWatch::ClearStopSignal();
  {
    Shell::InputWatch watch(keys[0]);
    MainThread::ClearWake();
    EXPECT_FALSE(MainThread::WaitForWake(0ns)) << "nothing typed yet";

    ASSERT_EQ(::write(keys[1], "12", 2), 2);
    EXPECT_TRUE(MainThread::WaitForWake(30s));
    EXPECT_EQ(watch.TakeKeys(), "12");
    EXPECT_EQ(watch.TakeKeys(), "") << "taken once";

    MainThread::ClearWake();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(MainThread::WaitForWake(30s));
    EXPECT_EQ(Shell::InputWatch::StopSignal(), SIGTERM);

    MainThread::ClearWake();
    ::close(keys[1]);
    EXPECT_TRUE(MainThread::WaitForWake(30s));
    EXPECT_TRUE(watch.KeysEnded());
    MainThread::ClearWake();
  }
  ::close(keys[0]);
  Shell::InputWatch::ClearStopSignal();
}

}  // namespace
