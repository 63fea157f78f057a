#pragma once

#include "korvel/sdk/IGameConsole.h"

/// The client SDK's log sink of the connection runtime: discards every line, so nothing the SDK
/// logs (requests and their payloads included) reaches the device log.
///
/// Thread: any.
class MyGameConsole : public Korvel::Sdk::IGameConsole {
 public:
  void Log(const Korvel::Sdk::LogValue& value) override;
};
