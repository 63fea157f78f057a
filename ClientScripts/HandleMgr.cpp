/*
 * Maps a merged cmd and subCmd key to one handler and runs it for a package; a second registration
 * under a key throws, and so does a package whose key has no entry.
 */
#include "korvel/client/HandleMgr.h"

#include <string>

#include "korvel/client/Cmd/CmdMgr.h"
#include "korvel/common/Errors.h"

void HandleMgr::addHandler(std::int32_t cmd, std::int32_t subCmd, ExecuteHandler IHandler) {
  // For example cmd 1 and subCmd 2 give 65536 + 2 = 65538.
  const std::int32_t key = CmdMgr::getMergeCmd(cmd, subCmd);
  if (!handlers.emplace(key, std::move(IHandler)).second) {
    throw Korvel::ArgumentError("A handler is already registered under the key " + std::to_string(key));
  }
}

void HandleMgr::packageHandler(std::int32_t cmd, std::int32_t subCmd, ExecuteData data) {
  packageHandler(CmdMgr::getMergeCmd(cmd, subCmd), std::move(data));
}

void HandleMgr::packageHandler(std::int32_t mergeCmd, ExecuteData data) {
  const auto entry = handlers.find(mergeCmd);
  if (entry == handlers.end()) {
    throw Korvel::KeyNotFoundError("No handler entry under the key " + std::to_string(mergeCmd));
  }
  // An empty handler may be registered: its packages are dropped without an error.
  if (!entry->second) return;
  // A copy, so a handler that changes the table cannot pull itself from under the call.
  const ExecuteHandler handler = entry->second;
  handler(handler, Execute(std::move(data)));
}
