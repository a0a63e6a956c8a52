#include "application.h"

#include "errorreport.h"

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

} // namespace tk
