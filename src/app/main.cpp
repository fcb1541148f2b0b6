#include "mainwindow.h"
#include "screenshot.h"
#include "webpanel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvale"));

    Korvale::MainWindow window;
    window.webPanel()->start();
    window.setUpIntervalList();
    window.show();
    Korvale::scheduleScreenshot(window);
    return QApplication::exec();
}
