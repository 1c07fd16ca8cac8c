// Tonvale_64: the colour-correction program.
#include "snipvex/ProgramMain.h"
#include "tonvale/TonvaleStartup.h"

int main(int argc, char** argv) { return snipvex::RunProgram(argc, argv, tonvale::TonvaleStartupPlan()); }
