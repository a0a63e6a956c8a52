// The program's start: the application object, the main window, the loop.

#include "icons.h"
#include "main.h"
#include "toolkit/application.h"
#include "toolkit/errorreport.h"
#include "toolkit/speedbutton.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

// For scripts/screenshot.sh: with PELMORA_SCREENSHOT=FILE.png the shown
// window runs the export named by PELMORA_SCREENSHOT_EXPORT (anchors or
// images, if any), saves a picture of itself to FILE.png and quits.
void scheduleScreenshot(TfrmMain &window)
{
    const QString path = qEnvironmentVariable("PELMORA_SCREENSHOT");
    if (path.isEmpty())
        return;
    const QString exportName = qEnvironmentVariable("PELMORA_SCREENSHOT_EXPORT");
    QTimer::singleShot(400, &window, [&window, path, exportName] {
        if (exportName == QLatin1String("anchors"))
            window.btnAnchors->click();
        else if (exportName == QLatin1String("images"))
            window.btnImages->click();
        QTimer::singleShot(200, &window, [&window, path] {
            const bool saved = window.grab().save(path, "PNG");
            if (!saved)
                std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
            window.close();
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

} // namespace

int main(int argc, char **argv)
{
    tk::Application app(argc, argv);
    tk::setApplicationTitle(QStringLiteral("Pelmora"));
    app.setWindowIcon(icons::windowIcon());
    // Ties the window to the installed desktop entry (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(PELMORA_APP_ID));

    TfrmMain window; // assigns frmMain and runs FormCreate
    window.show();
    scheduleScreenshot(window);
    return app.exec();
}
