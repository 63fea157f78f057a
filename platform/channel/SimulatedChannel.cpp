#include "korvel/channel/SimulatedChannel.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "korvel/channel/ListenerMessages.h"
#include "korvel/common/Json.h"

namespace Channel {
namespace {

// Echoes the request back as compact JSON: 105 with {"a"} gives {"funcType":105,"params":["a"]}.
std::string ParamsText(std::int32_t funcType, const std::vector<std::string>& params) {
  nlohmann::ordered_json json;
  json["funcType"] = funcType;
  json["params"] = params;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

SimulatedChannel::SimulatedChannel() = default;

// Both positions restart, so the new lists are answered from their first entry. The login state,
// order count and queued messages are kept.
void SimulatedChannel::Configure(ChannelSettings settings) {
  settings_ = std::move(settings);
  nextInit_ = 0;
  nextPay_ = 0;
}

void SimulatedChannel::ConfigureFromFile(const std::filesystem::path& path) { Configure(ChannelSettings::Load(path)); }

// The scheduler, courier and quit handler stay connected. The message counter is kept too: if 3
// messages were posted before the reset, the next is number 4, so a leftover delivery for 3 cannot
// deliver it early.
void SimulatedChannel::Reset() {
  Configure(ChannelSettings{});
  ordersPlaced_ = 0;
  userId_.reset();
  gameEnded_ = false;
  listener_ = nullptr;
  listenerObject_.reset();
  pending_.clear();
  calls_.clear();
}

void SimulatedChannel::Record(ChannelCall call) { calls_.push_back(std::move(call)); }

std::vector<std::string> SimulatedChannel::CallNames() const {
  std::vector<std::string> names;
  names.reserve(calls_.size());
  for (const ChannelCall& call : calls_) names.push_back(call.operation);
  return names;
}

void SimulatedChannel::SetListener(const QuickSDKListener* listener, std::string objectName) {
  listener_ = listener;
  listenerObject_ = std::move(objectName);
}

void SimulatedChannel::Post(std::string method, std::string text) {
  const std::uint64_t sequence = ++posted_;
  // Queued before scheduling, so a scheduler that runs the delivery immediately still finds the
  // message. The scheduled function holds `this`, so the device must outlive it.
  pending_.push_back(Pending{sequence, std::move(method), std::move(text)});
  // A delivery that is dropped (the engine cleared its queue) is made up for by the next one,
  // which delivers everything queued before it as well.
  if (scheduler_) scheduler_([this, sequence] { DeliverThrough(sequence); });
}

// Covers what is queued at the time of the call; messages that callbacks add during it get higher
// numbers and wait.
void SimulatedChannel::DeliverPending() { DeliverThrough(posted_); }

void SimulatedChannel::DeliverThrough(std::uint64_t sequence) {
  // Each message leaves the queue before it is handed over, so a callback may call the facade
  // (which queues for a later delivery) or reset the device without disturbing this loop.
  while (!pending_.empty() && pending_.front().sequence <= sequence) {
    Pending message = std::move(pending_.front());
    pending_.pop_front();
    // The target is looked up at delivery, so a message queued before a listener change goes to
    // the new one. With no listener set, the message is discarded, not kept.
    if (listenerObject_ && courier_) courier_(*listenerObject_, message.method, message.text);
  }
}

void SimulatedChannel::RequestInit() {
  InitOutcome outcome;
  // With two entries listed, the first two requests use them and the third keeps the default
  // outcome, which is success.
  if (nextInit_ < settings_.init.size()) outcome = settings_.init[nextInit_++];
  if (outcome.success) {
    Post("onInitSuccess");
  } else {
    ErrorMsg message;
    message.errMsg = outcome.errMsg;
    Post("onInitFailed", ListenerMessages::Encode(message));
  }
}

void SimulatedChannel::RequestLogin() {
  const LoginOutcome& login = settings_.login;
  if (login.success) {
    // A failed login does not touch this, so an earlier user id remains until logout or reset.
    userId_ = login.uid;
    UserInfo user;
    user.errMsg = login.errMsg;
    user.uid = login.uid;
    user.userName = login.userName;
    user.token = login.token;
    Post("onLoginSuccess", ListenerMessages::Encode(user));
  } else {
    ErrorMsg message;
    message.errMsg = login.errMsg;
    Post("onLoginFailed", ListenerMessages::Encode(message));
  }
}

void SimulatedChannel::RequestLogout() {
  userId_.reset();
  Post("onLogoutSuccess");
}

void SimulatedChannel::RequestPay(const OrderInfo& order) {
  std::string outcome = "success";
  if (nextPay_ < settings_.pay.size()) outcome = settings_.pay[nextPay_++];
  char orderId[32];
  // Failed and cancelled payments use up a number too. The first id after a reset is
  // SIM0000000001; even a 20-digit count fits the buffer with its prefix and terminator.
  std::snprintf(orderId, sizeof orderId, "SIM%010llu", static_cast<unsigned long long>(++ordersPlaced_));
  PayResult result;
  result.orderId = std::string(orderId);
  // The app's own order id and extra text are echoed back for every outcome, so it can match the
  // result to its order.
  result.cpOrderId = order.cpOrderID;
  result.extraParam = order.extrasParams;
  const char* method = outcome == "failed" ? "onPayFailed" : outcome == "cancel" ? "onPayCancel" : "onPaySuccess";
  Post(method, ListenerMessages::Encode(result));
}

void SimulatedChannel::RequestExitFlow() { Post("onExitSuccess"); }

void SimulatedChannel::ShowPrivacyPrompt() {
  Post(settings_.privacy == "refuse" ? "onPrivaceRefuse" : "onPrivaceAgree");
}

void SimulatedChannel::RunFunctionWithParams(std::int32_t funcType, const std::vector<std::string>& params) {
  Post(IsFunctionSupported(funcType) ? "onCallbackSuccess" : "onCallbackFaild", ParamsText(funcType, params));
}

Text SimulatedChannel::RunFunction(FuncType type) {
  const auto number = static_cast<std::int32_t>(type);
  const bool supported = IsFunctionSupported(number);
  // The goods query is the one function here that also queues a message; the return value tells
  // support apart for all functions, empty text for yes and no text for no.
  if (type == FuncType::QUICK_SDK_FUNC_TYPE_QUERY_GOODS_INFO) {
    if (supported) {
      Post("onSucceed", settings_.goodsInfos.value_or(std::string()));
    } else {
      Post("onFailed", "function " + std::to_string(number) + " not supported");
    }
  }
  if (!supported) return std::nullopt;
  return std::string();
}

bool SimulatedChannel::IsFunctionSupported(std::int32_t funcType) const {
  const auto& supported = settings_.supportedFunctions;
  return std::find(supported.begin(), supported.end(), funcType) != supported.end();
}

Text SimulatedChannel::ConfigValue(const std::string& key) const {
  const auto it = settings_.config.find(key);
  if (it == settings_.config.end()) return std::nullopt;
  return it->second;
}

void SimulatedChannel::EndGame() {
  // Set before the handler runs, so the state already shows the end while quitting; without a
  // handler this flag is the only effect.
  gameEnded_ = true;
  if (quit_) quit_();
}

}  // namespace Channel
