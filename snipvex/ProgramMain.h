#pragma once
// The desktop side every program's main() shares: the Qt application, the five peer sets, and the
// executable's own path (the hand-in and hand-back files live beside it), then the start-up plan.
// Header-only: only the programs' main.cpp include it, the Qt-free libraries never do.

#include <QApplication>

#include "platform/gr32/qt/GR32Qt.h"
#include "platform/pictor/qt/IEPictureDialogsQt.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/pictor/qt/PictorWidgetsQt.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/styled/qt/StyledQt.h"
#include "platform/vcl/qt/VclQt.h"
#include "snipvex/SplashScreen.h"

namespace snipvex {

// The peers the programs' windows use beyond the class library's own (the offscreen window tests
// set up the same).
inline void InitProgramPeers() {
    ieqt::InitIEViewQt();
    ieqt::InitPictorWidgetsQt();
    gr32qt::InitGr32Qt();
    styledqt::InitStyledQt();
}

inline int RunProgram(int argc, char** argv, const TStartupPlan& plan) {
    // Before Qt starts a thread: what threads reserve must leave the pictures their address space.
    rtl::ShareMallocArenas();
    QApplication app(argc, argv);
    vclqt::InitVclQt();
    // Qt's painting waits on its thread pool: hold its threads now, or say why the program cannot run.
    if (!vclqt::ReservePaintThreadsOrSay(QCoreApplication::applicationName().toStdString())) return 1;
    InitProgramPeers();
    // The pack's file dialogs with their preview and options (tests script their answers instead).
    ieqt::InitPictureDialogsQt();
    vcl::Application->SetExeName(QCoreApplication::applicationFilePath().toStdString());
    return RunStartup(plan);
}

} // namespace snipvex
