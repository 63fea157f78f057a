#pragma once

#include <string>
#include <typeinfo>

#include "korvel/hotupdate/Module.h"

namespace LauncherSeam {

/// Hands the component types a game module registers to the engine's component registry, so
/// scenes and templates can name them once the module is loaded.
///
/// Thread: engine main thread only.
class EngineTypeRegistrar final : public Korvel::HotUpdate::ITypeRegistrar {
 public:
  void RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) override;
};

}  // namespace LauncherSeam
