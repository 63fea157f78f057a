#pragma once

#include <string>

// The interface of the component type the test module registers; the test reaches the module's
// code only through it.
struct IProbeComponent {
  virtual ~IProbeComponent() = default;
  virtual int Magic() const = 0;
  virtual std::string Greeting() const = 0;
};
