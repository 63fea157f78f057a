// A module whose entry point refuses to load.
#include "korvel/hotupdate/Module.h"

KORVEL_MODULE_ENTRY { return 7; }
