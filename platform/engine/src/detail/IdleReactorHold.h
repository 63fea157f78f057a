#pragma once

namespace Engine {
class IdleReactor;
}

namespace Engine::detail {

/// An event-driven loop's hold on the registered idle reactor: taken before the loop's first
/// wait (or its first wait after one is registered), given back when the loop ends. A loop run
/// inside a frame of another finds the reactor held already and leaves it to the outer one.
class IdleReactorHold {
 public:
  IdleReactorHold() = default;
  IdleReactorHold(const IdleReactorHold&) = delete;
  IdleReactorHold& operator=(const IdleReactorHold&) = delete;
  ~IdleReactorHold();

  void Take();
  /// Gives the reactor, when taken, one turn that waits for nothing.
  void Poll();

 private:
  IdleReactor* taken_ = nullptr;
};

}  // namespace Engine::detail
