#include "korvel/client/ClientManager.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/sdk/LongValue.h"

void MyListenMessageCallback::OnIdleCallback(const Korvel::Sdk::ExternalMessagePtr& message) {
  // A reply without data reads as 0; data that does not decode leaves the stored time as it was.
  ClientManager::CurrentTimeMillis = Korvel::Sdk::LongValue::Parser().ParseFrom(message->Data()).Value();
}

void MyGameConsole::Log(const Korvel::Sdk::LogValue& value) { (void)value; }
