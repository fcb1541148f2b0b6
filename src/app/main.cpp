#include "bellicon.h"
#include "datalocation.h"
#include "mainwindow.h"
#include "program.h"
#include "qttranslations.h"
#include "screenshot.h"
#include "terminationsignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lower case: the user's data folder is ~/.local/share/korvale.
    QApplication::setApplicationName(QStringLiteral("korvale"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVALE_APP_ID));
    QGuiApplication::setWindowIcon(Korvale::BellIcon::icon());

    Korvale::QtTranslations translations;
    translations.install();

    Korvale::Program program(Korvale::DataLocation::forThisProgram());
    Korvale::TerminationSignals termination;
    QObject::connect(&termination, &Korvale::TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit);
    program.start();
    Korvale::scheduleScreenshot(program.window());
    return QApplication::exec();
}
