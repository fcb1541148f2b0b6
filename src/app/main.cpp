#include "bellicon.h"
#include "datalocation.h"
#include "mainwindow.h"
#include "program.h"
#include "qttranslations.h"
#include "screenshot.h"
#include "singleinstance.h"
#include "terminationsignals.h"

#include <QApplication>
#include <cstdio>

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

    const Korvale::DataLocation location = Korvale::DataLocation::forThisProgram();
    // The lock file lives beside the database: its folder must exist first.
    location.prepare();
    Korvale::SingleInstance instance(location.dataDir());
    if (!instance.claim()) {
        // Two copies on one store would ring every bell twice: this one shows the first.
        instance.askFirstToShow([](bool heard) {
            if (!heard)
                std::fputs("Korvale 已在运行，但没有应答。\n", stderr);
            QCoreApplication::exit(heard ? 0 : 1);
        });
        return QApplication::exec();
    }

    Korvale::Program program(location);
    QObject::connect(&instance, &Korvale::SingleInstance::showRequested, &program.window(), [&program] {
        QWidget &window = program.window();
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    Korvale::TerminationSignals termination;
    QObject::connect(&termination, &Korvale::TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit);
    program.start();
    Korvale::scheduleScreenshot(program.window());
    return QApplication::exec();
}
