/*
 * The facade the app calls, backed by one simulated device. Each operation first records its name
 * and arguments, then asks the device for an answer. Queries return that answer directly, while
 * requests such as login or pay return nothing and are answered by a message queued for the
 * listener. Operations that take records refuse null before recording, so a refused call leaves no
 * trace in the call log.
 */
#include "korvel/channel/QuickSDK.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "detail/EngineGlue.h"
#include "korvel/channel/QuickSDKListener.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"

namespace Channel {
namespace {

// The returned reference points into the caller's shared object, so it is valid only while some
// owner remains.
template <class T>
const T& Required(const std::shared_ptr<const T>& record, const char* name) {
  if (!record) throw Korvel::ArgumentNullError(name);
  return *record;
}

}  // namespace

// The first call constructs the instance, and with it connects the engine and reads the settings
// file; later calls return the same object.
QuickSDK& QuickSDK::getInstance() {
  static QuickSDK instance;
  return instance;
}

QuickSDK::QuickSDK() {
  detail::ConnectToEngine(device_);
  // The device's channel settings; without them every request succeeds.
  if (const char* path = std::getenv(kSettingsVariable); path != nullptr && *path != '\0') {
    try {
      // The file is fully parsed before the device takes the settings over, so a failure here
      // leaves the defaults in force.
      device_.ConfigureFromFile(path);
    } catch (const std::exception& error) {
      Engine::Debug::LogError(std::string("channel settings not used: ") + error.what());
    }
  }
}

// Used by operations whose arguments are plain text; those passing records or a listener fill a
// ChannelCall themselves.
void QuickSDK::RecordCall(std::string operation, std::vector<std::string> arguments) {
  ChannelCall call;
  call.operation = std::move(operation);
  call.arguments = std::move(arguments);
  device_.Record(std::move(call));
}

void QuickSDK::setListener(QuickSDKListener* listener) {
  if (listener == nullptr) throw Korvel::ArgumentNullError("listener");
  ChannelCall call;
  call.operation = "setListener";
  call.listener = listener;
  device_.Record(std::move(call));
  // The listener's name is captured now, and messages are addressed by that name and not through
  // the pointer. A later call replaces both.
  device_.SetListener(listener, listener->name());
}

void QuickSDK::init() {
  RecordCall("init");
  device_.RequestInit();
}

// Draws from the same list of outcomes as init, so the two calls advance one shared position.
void QuickSDK::reInit() {
  RecordCall("reInit");
  device_.RequestInit();
}

// Ends the game at once through the device's quit handler, whereas exit() only queues
// onExitSuccess and leaves the quitting to the app.
void QuickSDK::exitGame() {
  RecordCall("exitGame");
  device_.EndGame();
}

void QuickSDK::showPrivace() {
  RecordCall("showPrivace");
  device_.ShowPrivacyPrompt();
}

void QuickSDK::login() {
  RecordCall("login");
  device_.RequestLogin();
}

void QuickSDK::logout() {
  RecordCall("logout");
  device_.RequestLogout();
}

void QuickSDK::callFunctionWithParamsCallBack(std::int32_t funcType, const std::vector<std::string>& param) {
  // The function number goes first and the list is flattened after it: 105 with {"a", "b"} is
  // recorded as "105", "a", "b".
  std::vector<std::string> arguments{std::to_string(funcType)};
  arguments.insert(arguments.end(), param.begin(), param.end());
  RecordCall("callFunctionWithParamsCallBack", std::move(arguments));
  device_.RunFunctionWithParams(funcType, param);
}

void QuickSDK::pay(std::shared_ptr<const OrderInfo> orderInfo, std::shared_ptr<const GameRoleInfo> gameRoleInfo) {
  // `order` stays valid after orderInfo is moved below, because the move passes on ownership
  // without relocating the object, and the recorded call then keeps it alive through RequestPay.
  const OrderInfo& order = Required(orderInfo, "orderInfo");
  Required(gameRoleInfo, "gameRoleInfo");
  ChannelCall call;
  call.operation = "pay";
  call.order = std::move(orderInfo);
  call.role = std::move(gameRoleInfo);
  device_.Record(std::move(call));
  device_.RequestPay(order);
}

namespace {

// Builds the log entry for operations that report a role. They are recorded and get no answer,
// neither a return value nor a message.
ChannelCall RoleCall(const char* operation, std::shared_ptr<const GameRoleInfo> role) {
  Required(role, "gameRoleInfo");
  ChannelCall call;
  call.operation = operation;
  call.role = std::move(role);
  return call;
}

}  // namespace

void QuickSDK::enterYunKeFuCenter(std::shared_ptr<const GameRoleInfo> gameRoleInfo) {
  device_.Record(RoleCall("enterYunKeFuCenter", std::move(gameRoleInfo)));
}

void QuickSDK::callSDKShare(std::shared_ptr<const ShareInfo> shareInfo) {
  Required(shareInfo, "shareInfo");
  ChannelCall call;
  call.operation = "callSDKShare";
  call.share = std::move(shareInfo);
  device_.Record(std::move(call));
}

void QuickSDK::createRole(std::shared_ptr<const GameRoleInfo> gameRoleInfo) {
  device_.Record(RoleCall("createRole", std::move(gameRoleInfo)));
}

void QuickSDK::enterGame(std::shared_ptr<const GameRoleInfo> gameRoleInfo) {
  device_.Record(RoleCall("enterGame", std::move(gameRoleInfo)));
}

void QuickSDK::updateRole(std::shared_ptr<const GameRoleInfo> gameRoleInfo) {
  device_.Record(RoleCall("updateRole", std::move(gameRoleInfo)));
}

Text QuickSDK::callFunction(FuncType type) {
  // Enum values are logged as their decimal number, not their name.
  RecordCall("callFunction", {std::to_string(static_cast<std::int32_t>(type))});
  // May also queue a message, besides the text returned here: a goods query does so.
  return device_.RunFunction(type);
}

// Recorded only: the device is not asked and no callback follows.
void QuickSDK::callExtendFunction(std::int32_t funcType) {
  RecordCall("callExtendFunction", {std::to_string(funcType)});
}

bool QuickSDK::isChannelHasExitDialog() {
  RecordCall("isChannelHasExitDialog");
  return device_.HasExitDialog();
}

void QuickSDK::exit() {
  RecordCall("exit");
  device_.RequestExitFlow();
}

Text QuickSDK::showToolBar(ToolbarPlace place) {
  RecordCall("showToolBar", {std::to_string(static_cast<std::int32_t>(place))});
  // Empty text, which is distinct from the "no text" that other queries can return.
  return std::string();
}

Text QuickSDK::hideToolBar() {
  RecordCall("hideToolBar");
  return std::string();
}

Text QuickSDK::openFloatUserCenter() {
  RecordCall("openFloatUserCenter");
  return std::string();
}

Text QuickSDK::userId() {
  RecordCall("userId");
  return device_.UserId();
}

Text QuickSDK::getDeviceId() {
  RecordCall("getDeviceId");
  return device_.DeviceId();
}

std::int32_t QuickSDK::channelType() {
  RecordCall("channelType");
  return device_.ChannelType();
}

bool QuickSDK::isFunctionSupported(FuncType type) {
  const auto number = static_cast<std::int32_t>(type);
  RecordCall("isFunctionSupported", {std::to_string(number)});
  return device_.IsFunctionSupported(number);
}

Text QuickSDK::getConfigValue(const std::string& key) {
  RecordCall("getConfigValue", {key});
  return device_.ConfigValue(key);
}

}  // namespace Channel
