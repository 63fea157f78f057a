/*
 * Tests the handler table that routes a payload by command number. Handlers are added under a
 * command pair, which is merged into one key, and packageHandler finds them by the pair or by the
 * merged number. The table is static and shared, so the fixture clears it before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "korvel/client/Cmd/CmdMgr.h"
#include "korvel/client/HandleMgr.h"
#include "korvel/common/Errors.h"

namespace {

class HandleMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { HandleMgr::handlers.clear(); }
  void TearDown() override { HandleMgr::handlers.clear(); }

  // A handler that records each call's sender and record.
  ExecuteHandler Recorder(std::vector<ExecuteData>& payloads, std::vector<bool>* senderIsSelf = nullptr) {
    ExecuteHandler handler = [&payloads, senderIsSelf, this](const ExecuteHandler& sender, const Execute& e) {
      payloads.push_back(e.data);
      if (senderIsSelf != nullptr) senderIsSelf->push_back(sender == self_);
    };
    // Kept so the handler can compare the sender with itself when it runs. It holds only the
    // handler made last, so the comparison suits a test with one recorder.
    self_ = handler;
    return handler;
  }

  ExecuteHandler self_;
};

TEST_F(HandleMgrTest, DispatchesTheSamePayloadObjectByEitherKeyForm) {
  std::vector<ExecuteData> payloads;
  std::vector<bool> senderIsSelf;
  HandleMgr::addHandler(1, 2, Recorder(payloads, &senderIsSelf));
  // Longer than a byte string keeps inline, so sharing shows as one address.
  const auto payload = Korvel::Sdk::ByteString::CopyFrom(std::string_view("a payload of thirty-two bytes..."));

  HandleMgr::packageHandler(1, 2, payload);
  HandleMgr::packageHandler(CmdMgr::getMergeCmd(1, 2), payload);
  HandleMgr::packageHandler(1, 2, std::nullopt);

  ASSERT_EQ(payloads.size(), 3u);
  ASSERT_TRUE(payloads[0].has_value() && payloads[1].has_value());
  EXPECT_EQ(payloads[0]->data(), payload.data());  // not copied
  EXPECT_EQ(payloads[1]->data(), payload.data());
  EXPECT_EQ(*payloads[0], payload);
  EXPECT_FALSE(payloads[2].has_value());  // none stays none
  EXPECT_EQ(senderIsSelf, (std::vector<bool>{true, true, true}));
}

TEST_F(HandleMgrTest, PairsThatMergeToOneNumberAreOneKey) {
  std::vector<ExecuteData> firstPayloads, secondPayloads;
  HandleMgr::addHandler(0, 65536, Recorder(firstPayloads));
  // Both pairs merge to 65536: 0 * 65536 + 65536 and 1 * 65536 + 0. The second add is refused and
  // the first handler stays in place.
  EXPECT_THROW(HandleMgr::addHandler(1, 0, Recorder(secondPayloads)), Korvel::ArgumentError);
  HandleMgr::packageHandler(1, 0, std::nullopt);
  EXPECT_EQ(firstPayloads.size(), 1u);
  EXPECT_TRUE(secondPayloads.empty());
}

TEST_F(HandleMgrTest, AbsentKeysFailEmptyHandlersAreSkippedHandlerErrorsPassThrough) {
  EXPECT_THROW(HandleMgr::packageHandler(7, std::nullopt), Korvel::KeyNotFoundError);
  // The pair 0 and 7 merges to 7, the key that was absent a line earlier. An empty handler counts
  // as registered, so the call does nothing and raises no error.
  HandleMgr::addHandler(0, 7, ExecuteHandler{});
  EXPECT_NO_THROW(HandleMgr::packageHandler(7, std::nullopt));
  HandleMgr::addHandler(0, 8, ExecuteHandler([](const ExecuteHandler&, const Execute&) {
    throw std::runtime_error("handler failed");
  }));
  EXPECT_THROW(HandleMgr::packageHandler(0, 8, std::nullopt), std::runtime_error);
}

}  // namespace
