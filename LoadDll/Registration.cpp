// Loading the launcher makes its scene component types known to scene files.
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/launcher/LoadDll.h"
#include "korvel/launcher/LoadPanelUI.h"

namespace {

const Engine::RegisterComponent<LoadDll> loadDll("LoadDll");
const Engine::RegisterComponent<LoadPanelUI> loadPanelUi("LoadPanelUI");

}  // namespace
