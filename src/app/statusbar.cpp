/*
 * Sets the status bar up as a lowered, left-aligned panel and hooks it into Qt's accessibility, so
 * its current text doubles as its accessible name.
 */
#include "statusbar.h"

#include "toolkit/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// A status bar whose name for screen readers is its text.
class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(TStatusBar *bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const TStatusBar *>(widget())->simpleText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *statusBarAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TStatusBar") && object->isWidgetType())
        return new StatusBarAccessible(static_cast<TStatusBar *>(object));
    // A null result lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

TStatusBar::TStatusBar(QWidget *parent) : tk::Panel(parent)
{
    // The static runs the install once, when the first bar is built; the comma expression gives
    // the void call a value to store.
    static const bool factoryInstalled = (QAccessible::installFactory(statusBarAccessible), true);
    Q_UNUSED(factoryInstalled);
    setBevelOuter(tk::bvLowered);
    setCaptionAlignment(Qt::AlignLeft);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::repaintNow()
{
    // A hidden bar needs no immediate paint.
    if (isVisible())
        repaint();
}

void TStatusBar::announce()
{
    tk::announceName(this);
}

StatusAnnouncement::StatusAnnouncement(TStatusBar *bar) : m_bar(bar) {}

StatusAnnouncement::~StatusAnnouncement()
{
    m_bar->announce();
}
