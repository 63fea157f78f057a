#include "korvel/bridge/QuickSdkEventHandle.h"
#include "korvel/engine/ComponentRegistry.h"

namespace {
// Scene files name the listener component by its type name.
const Engine::RegisterComponent<QuickSdkEventHandle> registration("QuickSdkEventHandle");
}  // namespace
