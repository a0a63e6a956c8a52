// The program's start: the application object, the main window, the loop.

#include "icons.h"
#include "main.h"
#include "toolkit/application.h"
#include "toolkit/errorreport.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    tk::Application app(argc, argv);
    tk::setApplicationTitle(QStringLiteral("Pelmora"));
    app.setWindowIcon(icons::windowIcon());
    // Ties the window to the installed desktop entry (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(PELMORA_APP_ID));

    TfrmMain window; // assigns frmMain and runs FormCreate
    window.show();
    return app.exec();
}
