// The colour-correction program's start-up: the shared order with its title and main window.
#pragma once

#include "snipvex/SplashScreen.h"

namespace tonvale {

// Title "Tonvale", Tonvale's splash, pending messages processed, TPellumin as the main form.
snipvex::TStartupPlan TonvaleStartupPlan();

} // namespace tonvale
