/*
 * Builds the start-up plan: the program's splash and title, handling pending messages, and a
 * main-form step that creates a TPellumin through the application.
 */
#include "TonvaleStartup.h"

#include "AllLiveAdjustments.h"

namespace tonvale {

snipvex::TStartupPlan TonvaleStartupPlan() {
    snipvex::TStartupPlan plan;
    plan.Splash = snipvex::TSplashProgram::Tonvale;
    plan.Title = "Tonvale";
    plan.ProcessPendingMessages = true;
    plan.CreateMainForm = [] {
        TPellumin* form = nullptr;
        vcl::Application->CreateForm(form);
    };
    return plan;
}

} // namespace tonvale
