// The program stickVaulto: the application object around Qt's event loop.
#include <QApplication>

#include "ui/app/help.h"
#include "ui/app/qt_hooks.h"
#include "ui/app/vaulto_app.h"
#include "ui/frame/theme.h"
#include "ui/widgets/close_requests.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setStyle(create_program_style());
    // Questions of the core code are asked in windows from here on.
    install_qt_hooks();
    // Help pages and the about box's links say so when no browser can show them.
    install_link_opener();
    // A close asked of a window while a question or a progress display blocks it is carried
    // out once that ends, not lost.
    install_close_requests();
    CVaultoApp app;
    int result = 0;
    if (app.InitInstance()) result = qt.exec();
    const int exit_code = app.ExitInstance();
    return result != 0 ? result : exit_code;
}
