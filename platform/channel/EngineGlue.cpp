#include "detail/EngineGlue.h"

#include <exception>

#include "korvel/channel/SimulatedChannel.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/MainThread.h"

namespace Channel::detail {

void ConnectToEngine(SimulatedChannel& device) {
  device.SetScheduler([](std::function<void()> delivery) { Engine::MainThread::Post(std::move(delivery)); });
  device.SetCourier([](const std::string& objectName, const std::string& method, const std::string& text) {
    const auto target = Engine::GameObject::Find(objectName);
    if (!target) return;  // nobody by that name is listening: the message is dropped
    // Each message is a callback of its own: an error raised while handling it is logged and
    // does not hold back the messages after it.
    try {
      target->SendMessage(method, text);
    } catch (...) {
      Engine::Debug::LogException(std::current_exception());
    }
  });
  device.SetQuitHandler([] { Engine::Application::Quit(); });
}

}  // namespace Channel::detail
