#include <gtest/gtest.h>

#include <stdexcept>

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
    self_ = handler;
    return handler;
  }

  ExecuteHandler self_;
};

TEST_F(HandleMgrTest, DispatchesTheSamePayloadObjectByEitherKeyForm) {
  std::vector<ExecuteData> payloads;
  std::vector<bool> senderIsSelf;
  HandleMgr::addHandler(1, 2, Recorder(payloads, &senderIsSelf));
  const auto payload = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{8, 5});

  HandleMgr::packageHandler(1, 2, payload);
  HandleMgr::packageHandler(CmdMgr::getMergeCmd(1, 2), payload);
  HandleMgr::packageHandler(1, 2, nullptr);

  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0].get(), payload.get());  // not copied
  EXPECT_EQ(payloads[1].get(), payload.get());
  EXPECT_EQ(payloads[2], nullptr);  // none stays none
  EXPECT_EQ(senderIsSelf, (std::vector<bool>{true, true, true}));
}

TEST_F(HandleMgrTest, PairsThatMergeToOneNumberAreOneKey) {
  std::vector<ExecuteData> firstPayloads, secondPayloads;
  HandleMgr::addHandler(0, 65536, Recorder(firstPayloads));
  EXPECT_THROW(HandleMgr::addHandler(1, 0, Recorder(secondPayloads)), Korvel::ArgumentError);
  HandleMgr::packageHandler(1, 0, nullptr);
  EXPECT_EQ(firstPayloads.size(), 1u);
  EXPECT_TRUE(secondPayloads.empty());
}

TEST_F(HandleMgrTest, AbsentKeysFailEmptyHandlersAreSkippedHandlerErrorsPassThrough) {
  EXPECT_THROW(HandleMgr::packageHandler(7, nullptr), Korvel::KeyNotFoundError);
  HandleMgr::addHandler(0, 7, ExecuteHandler{});
  EXPECT_NO_THROW(HandleMgr::packageHandler(7, nullptr));
  HandleMgr::addHandler(0, 8, ExecuteHandler([](const ExecuteHandler&, const Execute&) {
    throw std::runtime_error("handler failed");
  }));
  EXPECT_THROW(HandleMgr::packageHandler(0, 8, nullptr), std::runtime_error);
}

}  // namespace
