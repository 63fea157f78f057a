/*
 * Delivers a text to a method of a named object by posting the work to the main thread. The object
 * is looked up when that work runs, so a missing one gives a warning there, not an error to the
 * sender.
 */
#include "korvel/engine/Messaging.h"

#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/MainThread.h"

namespace Engine {

void SendMessageToObject(std::string objectName, std::string method, std::string text) {
  MainThread::Post([objectName = std::move(objectName), method = std::move(method), text = std::move(text)] {
    auto target = GameObject::Find(objectName);
    if (!target) {
      Debug::LogWarning("SendMessage: object " + objectName + " not found!");
      return;
    }
    target->SendMessage(method, text);
  });
}

}  // namespace Engine
