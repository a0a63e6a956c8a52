/*
 * Passes name changes of controls to the installed announcer, or to a standard one that raises
 * Qt's accessibility event. announceName() looks the announcer up on each call, so an install()
 * takes effect from the next announcement.
 */
#include "announcer.h"

#include <QAccessible>
#include <QWidget>

namespace tk {

namespace {

class AccessibilityAnnouncer : public Announcer {
public:
    void nameChanged(QWidget *control) override
    {
        QAccessibleEvent event(control, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
};

Announcer *installed = nullptr;

} // namespace

Announcer::~Announcer() = default;

Announcer &Announcer::current()
{
    static AccessibilityAnnouncer standard;
    return installed ? *installed : standard;
}

Announcer *Announcer::install(Announcer *announcer)
{
    Announcer *previous = installed;
    installed = announcer;
    return previous;
}

void announceName(QWidget *control)
{
    Announcer::current().nameChanged(control);
}

} // namespace tk
