#pragma once

#include <QApplication>
#include <QFont>

namespace tk {

// The application object. Its notify() is the backstop of the standard error
// report: an exception thrown by an event handler (a virtual event function
// or a slot called during event delivery) is reported and the event counts as
// handled, so the program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;
};

// The forms' face, "MS Sans Serif" at 8 points: that face where the system
// has it, else `desktop`'s face at 8 points.
QFont designFont(const QFont &desktop);

} // namespace tk
