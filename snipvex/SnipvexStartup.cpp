/*
 * Builds the plan RunStartup follows for this program. The about box is created in AfterMainForm,
 * so it only exists once the main window has been made.
 */
#include "SnipvexStartup.h"

#include "About.h"
#include "AutoCutting.h"

namespace snipvex {

TStartupPlan SnipvexStartupPlan() {
    TStartupPlan plan;
    plan.Splash = TSplashProgram::Snipvex;
    plan.Title.reset();
    plan.ProcessPendingMessages = true;
    plan.CreateMainForm = [] {
        TfrmAutoCutting* form = nullptr;
        vcl::Application->CreateForm(form);
    };
    plan.AfterMainForm = [] { vcl::Application->CreateForm(AboutBox); };
    return plan;
}

} // namespace snipvex
