#include "TindralApp.h"

#include <QApplication>

int TindralApp::run(int argc, char **argv)
{
    QApplication app(argc, argv);
    return app.exec();
}
