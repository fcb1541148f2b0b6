#include "bellicon.h"
#include "datalocation.h"
#include "engine/watchdognotifier.h"
#include "mainwindow.h"
#include "program.h"
#include "qttranslations.h"
#include "screenshot.h"
#include "settings/servicehandover.h"
#include "settings/userservice.h"
#include "singleinstance.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <cstdio>
#include <memory>

namespace {

// What a copy that runs the bells is made of; it lives until the program ends.
struct Running
{
    std::unique_ptr<Korvale::SingleInstance> instance;
    std::unique_ptr<Korvale::Program> program;
    std::unique_ptr<Korvale::TerminationSignals> termination;
};

void runHere(Running &running, const Korvale::DataLocation &location)
{
    running.instance = std::make_unique<Korvale::SingleInstance>(location.dataDir());
    if (!running.instance->claim()) {
        // Two copies on one store would ring every bell twice: this one shows the first.
        running.instance->askFirstToShow([](bool heard) {
            if (!heard)
                std::fputs("Korvale 已在运行，但没有应答。\n", stderr);
            // Started as the service, a copy that ends before saying it is up counts as
            // failed and would be started again and again, each time raising the window.
            if (heard)
                Korvale::WatchdogNotifier().ready();
            QCoreApplication::exit(heard ? 0 : 1);
        });
        return;
    }

    running.program = std::make_unique<Korvale::Program>(location);
    Korvale::Program &program = *running.program;
    QObject::connect(running.instance.get(), &Korvale::SingleInstance::showRequested, &program.window(),
                     [&program] {
                         QWidget &window = program.window();
                         window.showNormal();
                         window.raise();
                         window.activateWindow();
                     });
    running.termination = std::make_unique<Korvale::TerminationSignals>();
    QObject::connect(running.termination.get(), &Korvale::TerminationSignals::terminationRequested,
                     QCoreApplication::instance(), &QCoreApplication::quit);
    program.start();
    Korvale::scheduleScreenshot(program.window());
}

} // namespace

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
    Running running;

    // Started from the autostart entry in a session that never starts the user service:
    // the service takes over, so that a crash is started again. Until it has said it is
    // up this copy takes no lock; should it fail, this copy rings the bells after all.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<Korvale::ServiceHandOver> handOver;
    if (Korvale::ServiceHandOver::wanted(QCoreApplication::arguments(), environment,
                                         Korvale::UserService(location.programDir()).isInstalled())) {
        handOver = std::make_unique<Korvale::ServiceHandOver>(
            Korvale::ServiceHandOver::connectToUserManager(environment),
            Korvale::ServiceHandOver::displayEnvironment(environment), Korvale::UserService::fileName());
        QObject::connect(handOver.get(), &Korvale::ServiceHandOver::finished, &app,
                         [&running, &location](bool handedOver) {
                             if (handedOver)
                                 QCoreApplication::exit(0);
                             else
                                 runHere(running, location);
                         });
        handOver->start();
    } else {
        runHere(running, location);
    }
    return QApplication::exec();
}
