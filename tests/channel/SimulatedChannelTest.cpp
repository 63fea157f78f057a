/*
 * Exercises the simulated channel device without the engine, by supplying its scheduler and
 * courier. A request queues a result and asks the scheduler for a delivery; running that delivery
 * hands the queued results to the courier with the current listener's name. NextFrame stands in
 * for the engine's frame, so a test decides when results arrive. User id changes and the end of
 * the game take effect at once, outside this path.
 */
#include "korvel/channel/SimulatedChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/channel/ListenerMessages.h"

namespace {

using Channel::ChannelSettings;
using Channel::FuncType;
using Channel::InitOutcome;
using Channel::OrderInfo;
using Channel::SimulatedChannel;

// The defaulted equality lets a test compare a whole list of deliveries with one EXPECT_EQ.
struct Delivered {
  std::string object, method, text;
  bool operator==(const Delivered&) const = default;
};

// A device with a frame counter of its own and a courier that writes down what it hands over.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.SetScheduler([this](std::function<void()> delivery) { scheduled.push_back(std::move(delivery)); });
    device.SetCourier([this](const std::string& object, const std::string& method, const std::string& text) {
      delivered.push_back({object, method, text});
    });
    device.SetListener(nullptr, "Listener");
  }

  // Runs the deliveries scheduled so far, as the engine does at the start of a frame.
  void NextFrame() {
    // Swapping empties the list before anything runs. A delivery that schedules another adds it to
    // the fresh list, where it waits for the next frame; looping over scheduled itself could
    // invalidate the iterators.
    std::vector<std::function<void()>> due;
    due.swap(scheduled);
    for (auto& delivery : due) delivery();
  }

  std::vector<std::function<void()>> scheduled;
  SimulatedChannel device;
  std::vector<Delivered> delivered;
};

TEST_F(DeviceTest, ResultsWaitForALaterFrame) {
  device.RequestInit();
  EXPECT_TRUE(delivered.empty()) << "nothing is delivered from inside the request";
  EXPECT_EQ(device.PendingCount(), 1u);
  NextFrame();
  EXPECT_EQ(delivered, (std::vector<Delivered>{{"Listener", "onInitSuccess", ""}}));
}

TEST_F(DeviceTest, AMessagePostedWhileDeliveringWaitsForTheNextFrame) {
  device.SetCourier([this](const std::string& object, const std::string& method, const std::string& text) {
    delivered.push_back({object, method, text});
    // Calls back into the device in the middle of a delivery. The new result must not join the
    // batch being delivered.
    if (method == "onPrivaceAgree") device.RequestInit();
  });
  device.ShowPrivacyPrompt();
  NextFrame();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(device.PendingCount(), 1u);
  NextFrame();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].method, "onInitSuccess");
}

TEST_F(DeviceTest, ADroppedDeliveryIsMadeUpForByTheNextOne) {
  device.RequestLogout();
  // Loses the scheduled callback but not the result, which stays queued in the device. The next
  // request schedules a new delivery, and that one hands over both in order.
  scheduled.clear();
  device.RequestExitFlow();
  NextFrame();
  EXPECT_EQ(delivered,
            (std::vector<Delivered>{{"Listener", "onLogoutSuccess", ""}, {"Listener", "onExitSuccess", ""}}));
}

TEST_F(DeviceTest, ResultsGoToTheListenerRegisteredAtDelivery) {
  device.RequestLogout();
  // Changed after the request but before delivery, so the old name must not be captured with the
  // result.
  device.SetListener(nullptr, "Other");
  NextFrame();
  EXPECT_EQ(delivered, (std::vector<Delivered>{{"Other", "onLogoutSuccess", ""}}));
}

TEST_F(DeviceTest, InitOutcomesRunInOrderAndThenSucceed) {
  ChannelSettings settings;
  settings.init = {InitOutcome{false, "one"}, InitOutcome{false, std::nullopt}};
  device.Configure(settings);
  // Two outcomes serve three requests: each of the first two uses up one, and the third finds none
  // left and succeeds.
  for (int i = 0; i < 3; ++i) device.RequestInit();
  NextFrame();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].method, "onInitFailed");
  EXPECT_EQ(Channel::ListenerMessages::DecodeErrorMsg(delivered[0].text)->errMsg, "one");
  EXPECT_EQ(delivered[1].method, "onInitFailed");
  EXPECT_EQ(Channel::ListenerMessages::DecodeErrorMsg(delivered[1].text)->errMsg, std::nullopt);
  EXPECT_EQ(delivered[2].method, "onInitSuccess");
}

TEST_F(DeviceTest, PaymentsFollowTheirOutcomesAndCarryTheOrdersTexts) {
  ChannelSettings settings;
  settings.pay = {"cancel", "failed"};
  device.Configure(settings);
  OrderInfo order;
  order.cpOrderID = "cp-1";
  order.extrasParams = "extra";
  for (int i = 0; i < 3; ++i) device.RequestPay(order);
  NextFrame();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].method, "onPayCancel");
  EXPECT_EQ(delivered[1].method, "onPayFailed");
  EXPECT_EQ(delivered[2].method, "onPaySuccess");
  const auto first = Channel::ListenerMessages::DecodePayResult(delivered[0].text);
  const auto second = Channel::ListenerMessages::DecodePayResult(delivered[1].text);
  EXPECT_EQ(first->cpOrderId, "cp-1");
  EXPECT_EQ(first->extraParam, "extra");
  EXPECT_NE(first->orderId, second->orderId);
}

TEST_F(DeviceTest, LoginSetsTheUserIdAndLogoutClearsIt) {
  EXPECT_EQ(device.UserId(), std::nullopt);
  device.RequestLogin();
  // Checked with no frame run, so the id is set by the request itself and not by the delivery.
  EXPECT_EQ(device.UserId(), "10001");
  device.RequestLogout();
  EXPECT_EQ(device.UserId(), std::nullopt);
  ChannelSettings settings;
  settings.login.success = false;
  settings.login.errMsg = "denied";
  device.Configure(settings);
  device.RequestLogin();
  NextFrame();
  // The first two results were queued before Configure and still arrive, so new settings do not
  // clear what is pending.
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].method, "onLoginSuccess");
  EXPECT_EQ(delivered[2].method, "onLoginFailed");
  EXPECT_EQ(device.UserId(), std::nullopt);
}

TEST_F(DeviceTest, NoListenerMeansTheResultIsDropped) {
  device.Reset();
  device.RequestExitFlow();
  NextFrame();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(device.PendingCount(), 0u);
}

TEST_F(DeviceTest, GoodsQueryAnswersThroughSucceedOrFailed) {
  // Not supported under the default settings, so the failure is queued as a message. The
  // unsupported ENTER_BBS call below answers with nullopt and queues nothing.
  device.RunFunction(FuncType::QUICK_SDK_FUNC_TYPE_QUERY_GOODS_INFO);
  ChannelSettings settings;
  settings.supportedFunctions = {109};
  settings.goodsInfos = "goods";
  device.Configure(settings);
  EXPECT_EQ(device.RunFunction(FuncType::QUICK_SDK_FUNC_TYPE_QUERY_GOODS_INFO), "");
  EXPECT_EQ(device.RunFunction(FuncType::QUICK_SDK_FUNC_TYPE_ENTER_BBS), std::nullopt);
  NextFrame();
  EXPECT_EQ(delivered, (std::vector<Delivered>{{"Listener", "onFailed", "function 109 not supported"},
                                               {"Listener", "onSucceed", "goods"}}));
}

TEST_F(DeviceTest, EndGameRunsTheQuitHandler) {
  int quits = 0;
  device.SetQuitHandler([&] { ++quits; });
  device.EndGame();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(device.GameEnded());
}

}  // namespace
