#include "mainwindow.h"
#include "program.h"
#include "screenshot.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvale"));

    Korvale::Program program(QCoreApplication::applicationDirPath());
    program.start();
    Korvale::scheduleScreenshot(program.window());
    return QApplication::exec();
}
