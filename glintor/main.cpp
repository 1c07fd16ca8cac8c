// Glintor_64: the effects program.
#include "glintor/GlintorStartup.h"
#include "platform/automation/EditorServer.h"
#include "snipvex/ProgramMain.h"

int main(int argc, char** argv) {
    // The outside image editor a thumbnail's right-click hands its file to.
    automation::RegisterEditorServer();
    return snipvex::RunProgram(argc, argv, glintor::GlintorStartupPlan());
}
