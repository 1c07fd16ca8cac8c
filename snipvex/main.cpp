// Snipvex_64: the cut-out program.
#include <QApplication>

#include "platform/gr32/qt/GR32Qt.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/pictor/qt/PictorWidgetsQt.h"
#include "platform/styled/qt/StyledQt.h"
#include "platform/vcl/qt/VclQt.h"
#include "snipvex/SnipvexStartup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vclqt::InitVclQt();
    ieqt::InitIEViewQt();
    ieqt::InitPictorWidgetsQt();
    gr32qt::InitGr32Qt();
    styledqt::InitStyledQt();
    // The hand-in and hand-back files live beside the executable.
    vcl::Application->SetExeName(QCoreApplication::applicationFilePath().toStdString());
    return snipvex::RunStartup(snipvex::SnipvexStartupPlan());
}
