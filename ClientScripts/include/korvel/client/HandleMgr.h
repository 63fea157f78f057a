#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "korvel/common/Delegate.h"
#include "korvel/sdk/ByteString.h"

class HandleMgr;

/// The payload handed to a handler: the envelope's immutable byte string (copies share its
/// bytes), or none.
using ExecuteData = std::optional<Korvel::Sdk::ByteString>;

/// The event argument that carries one payload to a handler. Only `HandleMgr` makes them.
class Execute {
 public:
  /// The payload given to `packageHandler`, sharing its bytes (never copied); none stays none.
  ExecuteData data;

 private:
  friend class HandleMgr;
  explicit Execute(ExecuteData data) : data(std::move(data)) {}
};

/// A payload handler: called with itself as the sender and the `Execute` record. An empty
/// handler (default-made) may be registered; dispatch then skips it.
class ExecuteHandler : public Korvel::Delegate<void(const ExecuteHandler& sender, const Execute& e)> {
 public:
  using Delegate::Delegate;
  ExecuteHandler() = default;
};

/// A process-wide table from merged command number to one payload handler, for the game code.
/// Keys are (cmd << 16) + subCmd in wrapping 32-bit arithmetic, so two pairs that merge to the
/// same number are the same key. `HandleMgr` only adds entries; the table is public for the rest.
///
/// Thread safety: none; registration and dispatch must not run at the same time. A handler runs
/// inside `packageHandler`, on the caller's thread.
class HandleMgr {
 public:
  /// The handler table.
  static inline std::unordered_map<std::int32_t, ExecuteHandler> handlers;

  /// Adds `IHandler` under (`cmd` << 16) + `subCmd`. A key already present raises
  /// `Korvel::ArgumentError` and keeps the first handler.
  static void addHandler(std::int32_t cmd, std::int32_t subCmd, ExecuteHandler IHandler);

  /// Calls the handler under (`cmd` << 16) + `subCmd` with a new `Execute` holding `data`. An
  /// absent key raises `Korvel::KeyNotFoundError`; an empty handler is skipped; what the handler
  /// raises passes through.
  static void packageHandler(std::int32_t cmd, std::int32_t subCmd, ExecuteData data);
  /// The same under the key `mergeCmd`.
  static void packageHandler(std::int32_t mergeCmd, ExecuteData data);

 protected:
  HandleMgr() = default;
};
