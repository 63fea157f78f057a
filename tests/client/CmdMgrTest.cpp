/*
 * Checks that a command pair packs into one 32-bit number as cmd * 65536 + subCmd, wrapping on
 * overflow, and splits back into a signed upper half and an unsigned lower 16 bits.
 */
#include <gtest/gtest.h>

#include <limits>

#include "korvel/client/Cmd/CmdMgr.h"
#include "korvel/client/Message/jsonMsg.h"

namespace {

struct MergeCase {
  std::int32_t cmd, subCmd, merged, cmdOfMerged, subOfMerged;
};

TEST(CmdMgrTest, MergesAndSplitsByTheWrappingRule) {
  const std::vector<MergeCase> cases = {
      {1, 1, 65537, 1, 1},
      {1, 2, 65538, 1, 2},
      {0, 0, 0, 0, 0},
      {1, -1, 65535, 0, 65535},
      {0, 65536, 65536, 1, 0},
      {1, 70000, 135536, 2, 4464},
      {-1, 2, -65534, -1, 2},
      {32768, 0, std::numeric_limits<std::int32_t>::min(), -32768, 0},
      {65537, 5, 65541, 1, 5},
  };
  // Out-of-range parts do not come back as given: 1 and 70000 merge to 135536, which splits as 2 *
  // 65536 + 4464.
  for (const MergeCase& c : cases) {
    EXPECT_EQ(CmdMgr::getMergeCmd(c.cmd, c.subCmd), c.merged) << c.cmd << "," << c.subCmd;
    EXPECT_EQ(WebSocketHelpers::MergeCmd(c.cmd, c.subCmd), c.merged);
    EXPECT_EQ(CmdMgr::getCmd(c.merged), c.cmdOfMerged);
    EXPECT_EQ(CmdMgr::getSubCmd(c.merged), c.subOfMerged);
  }
  EXPECT_EQ(CmdMgr::getCmd(-1), -1);
  EXPECT_EQ(CmdMgr::getSubCmd(-1), 65535);
  [[maybe_unused]] CmdMgr instance;  // it can be made, and carries nothing
}

}  // namespace
