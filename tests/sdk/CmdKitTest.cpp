/*
 * Pins how a command and a sub-command pack into one 32-bit number, how that number splits and
 * prints, and how titles stored under such numbers are kept. The packing tests judge Merge and the
 * getters by their results alone. The title tests register first and read afterwards, and expect
 * "..." where nothing was registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "SdkFixture.h"
#include "korvel/sdk/CmdKit.h"

namespace Korvel::Sdk {
namespace {

// The title registries live for the process; each test starts with them empty.
class CmdKitTitles : public Testing::FreshSdk {};

// splitCmd and splitSub are what the getters return; they differ from cmd and subCmd once an input
// leaves its 16-bit range.
struct Worked {
  std::int32_t cmd, subCmd, merged, splitCmd, splitSub;
  const char* text;
};

TEST(CmdKit, MergeSplitAndTextForm) {
  // The sum cmd * 65536 + subCmd wraps to 32 bits, so a large sub-command carries into the
  // command: 65536 + 70000 = 135536, which splits into 2 and 4464.
  const Worked table[] = {
      {1, 2, 65538, 1, 2, "cmd:1-2"},
      {0, 0, 0, 0, 0, "cmd:0-0"},
      {1, 70000, 135536, 2, 4464, "cmd:2-4464"},
      {1, -1, 65535, 0, 65535, "cmd:0-65535"},
      {-1, 2, -65534, -1, 2, "cmd:-1-2"},
      {32768, 0, std::numeric_limits<std::int32_t>::min(), -32768, 0, "cmd:-32768-0"},
      {65537, 5, 65541, 1, 5, "cmd:1-5"},
  };
  for (const Worked& row : table) {
    SCOPED_TRACE(row.text);
    const std::int32_t merged = CmdKit::Merge(row.cmd, row.subCmd);
    EXPECT_EQ(merged, row.merged);
    EXPECT_EQ(CmdKit::GetCmd(merged), row.splitCmd);
    EXPECT_EQ(CmdKit::GetSubCmd(merged), row.splitSub);
    EXPECT_EQ(CmdKit::ToString(merged), row.text);
  }
}

TEST(CmdKit, SplitGivesBackEveryCommandAndSubCommand) {
  // The strides end at 32764 and 65511, so the top corner gets its own check after the loops.
  for (std::int32_t cmd = -32768; cmd <= 32767; cmd += 127) {
    for (std::int32_t sub = 0; sub <= 65535; sub += 251) {
      const std::int32_t merged = CmdKit::Merge(cmd, sub);
      ASSERT_EQ(CmdKit::GetCmd(merged), cmd);
      ASSERT_EQ(CmdKit::GetSubCmd(merged), sub);
    }
  }
  EXPECT_EQ(CmdKit::GetCmd(CmdKit::Merge(32767, 65535)), 32767);
}

TEST_F(CmdKitTitles, FirstTitleWinsAndRegistriesAreIndependent) {
  EXPECT_EQ(CmdKit::MappingRequest(65538, "A"), 65538);
  EXPECT_EQ(CmdKit::MappingRequest(65538, "B"), 65538);
  EXPECT_EQ(CmdKit::GetRequestTitle(65538), "A");
  EXPECT_EQ(CmdKit::GetBroadcastTitle(65538), "...");
  EXPECT_EQ(CmdKit::MappingBroadcast(65538, "C"), 65538);
  EXPECT_EQ(CmdKit::GetBroadcastTitle(65538), "C");
  EXPECT_EQ(CmdKit::GetErrorCodeTitle(424242), "...");
  EXPECT_EQ(CmdKit::MappingErrorCode(-5, "bad"), -5);
  EXPECT_EQ(CmdKit::GetErrorCodeTitle(-5), "bad");
  EXPECT_EQ(CmdKit::GetRequestTitle(-5), "...");
}

TEST_F(CmdKitTitles, ConcurrentRegistrationsStoreExactlyOneTitle) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int key = 0; key < 2000; ++key) CmdKit::MappingBroadcast(900000 + key, "title" + std::to_string(t));
    });
  }
  // Holding the threads back until now makes their registrations of the same keys overlap.
  go = true;
  for (auto& thread : threads) thread.join();
  for (int key = 0; key < 2000; ++key) {
    const std::string title = CmdKit::GetBroadcastTitle(900000 + key);
    // Any thread may win a key, so only the prefix is fixed.
    ASSERT_EQ(title.rfind("title", 0), 0u);
    ASSERT_EQ(CmdKit::GetBroadcastTitle(900000 + key), title);
  }
}

}  // namespace
}  // namespace Korvel::Sdk
