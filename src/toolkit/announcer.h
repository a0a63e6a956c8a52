#pragma once

class QWidget;

namespace tk {

// Tells screen readers that a control's name has changed, so they read it
// out. The standard one goes through Qt's accessibility (a screen reader
// hears it when one runs); a test installs its own to listen.
class Announcer {
public:
    virtual ~Announcer();
    virtual void nameChanged(QWidget *control) = 0;

    // The installed implementation, or the standard one.
    static Announcer &current();
    // Installs `announcer` (not owned; nullptr restores the standard one)
    // and returns the one installed before.
    static Announcer *install(Announcer *announcer);
};

// Through Announcer::current().
void announceName(QWidget *control);

} // namespace tk
