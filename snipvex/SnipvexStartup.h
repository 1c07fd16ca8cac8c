// The cut-out program's start-up: the shared order with no title, pending messages processed,
// the main window and then its about box.
#pragma once

#include "snipvex/SplashScreen.h"

namespace snipvex {

TStartupPlan SnipvexStartupPlan();

} // namespace snipvex
