// The effects program's start-up: the shared order with its title and main window, and no
// pending messages processed between creating the window and freeing the splash.
#pragma once

#include "snipvex/SplashScreen.h"

namespace glintor {

// Title "Vemora++Glintor", Glintor's splash, TfrmGlintor as the main form.
snipvex::TStartupPlan GlintorStartupPlan();

} // namespace glintor
