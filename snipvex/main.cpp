// Snipvex_64: the cut-out program.
#include "snipvex/ProgramMain.h"
#include "snipvex/SnipvexStartup.h"

int main(int argc, char** argv) { return snipvex::RunProgram(argc, argv, snipvex::SnipvexStartupPlan()); }
