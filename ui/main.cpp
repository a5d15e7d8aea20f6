// The program stickVaulto: the application object around Qt's event loop.
#include <QApplication>

#include "ui/vaulto_app.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    CVaultoApp app;
    int result = 0;
    if (app.InitInstance()) result = qt.exec();
    const int exit_code = app.ExitInstance();
    return result != 0 ? result : exit_code;
}
