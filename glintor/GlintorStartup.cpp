/*
 * Fills Glintor's start-up plan: its splash and title, no pending-message processing, and a step
 * that has the application create TfrmGlintor as main form.
 */
#include "glintor/GlintorStartup.h"

#include "glintor/GlintorForm.h"

namespace glintor {

snipvex::TStartupPlan GlintorStartupPlan() {
    snipvex::TStartupPlan plan;
    plan.Splash = snipvex::TSplashProgram::Glintor;
    plan.Title = "Vemora++Glintor";
    plan.ProcessPendingMessages = false;
    plan.CreateMainForm = [] {
        TfrmGlintor* form = nullptr;
        vcl::Application->CreateForm(form);
    };
    return plan;
}

} // namespace glintor
