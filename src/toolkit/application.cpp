/*
 * Keeps exceptions from leaving Qt's event delivery by reporting them in notify(), and derives the
 * forms' font from the desktop's.
 */
#include "application.h"

#include "errorreport.h"

#include "core/platform/platform.h"

namespace tk {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

Application::~Application() = default;

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        reportError(error);
    } catch (...) {
        reportUnknownError();
    }
    return true;
}

QFont designFont(const QFont &desktop)
{
    // Starting from a copy keeps the desktop font's other attributes, such as its weight.
    QFont font = desktop;
    if (const QString family = pelmora::platform::designFontFamily(); !family.isEmpty())
        font.setFamily(family);
    font.setPointSize(8);
    return font;
}

} // namespace tk
