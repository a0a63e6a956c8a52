/*
 * Sets and reads cursors for controls and for the whole screen. A control's value is kept in a
 * dynamic property on the widget, with a second one for a scroll area's original viewport cursor;
 * the screen's value is a single static that mirrors the override made here.
 */
#include "cursors.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

namespace tk {

namespace {

const char *const CursorProperty = "tkCursor";
const char *const ViewportCursorProperty = "tkViewportCursor";

Cursor screenState = crDefault;

Qt::CursorShape shapeOf(Cursor c)
{
    switch (c) {
    case crHourGlass: return Qt::WaitCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crDefault: break;
    }
    return Qt::ArrowCursor;
}

// The client area of a scroll area carries its own cursor (the I-beam of a
// text pane); remember it the first time so crDefault can give it back.
void setViewportCursor(QAbstractScrollArea *area, Cursor c)
{
    QWidget *vp = area->viewport();
    if (!vp)
        return;
    // Must come before the viewport's cursor is changed, or the changed one would be remembered.
    // -1 stands for a viewport without a cursor of its own, which crDefault later unsets.
    if (!area->property(ViewportCursorProperty).isValid())
        area->setProperty(ViewportCursorProperty,
                          vp->testAttribute(Qt::WA_SetCursor) ? int(vp->cursor().shape()) : -1);
    if (c != crDefault) {
        vp->setCursor(shapeOf(c));
        return;
    }
    const int original = area->property(ViewportCursorProperty).toInt();
    if (original < 0)
        vp->unsetCursor();
    else
        vp->setCursor(Qt::CursorShape(original));
}

} // namespace

void setCursor(QWidget *control, Cursor c)
{
    if (!control)
        return;
    control->setProperty(CursorProperty, int(c));
    if (c == crDefault)
        control->unsetCursor();
    else
        control->setCursor(shapeOf(c));
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control))
        setViewportCursor(area, c);
}

Cursor cursor(const QWidget *control)
{
    if (!control)
        return crDefault;
    // Read from the property because QWidget::cursor() would give the parent's cursor for a
    // control without one.
    const QVariant v = control->property(CursorProperty);
    return v.isValid() ? Cursor(v.toInt()) : crDefault;
}

void setScreenCursor(Cursor c)
{
    // Qt stacks override cursors, and at most one entry is put there from here: default to
    // hourglass pushes, hourglass to splitter changes that entry, and default pops it. Returning
    // early keeps a repeated crDefault from popping an entry set elsewhere.
    if (c == screenState)
        return;
    if (c == crDefault)
        QGuiApplication::restoreOverrideCursor();
    else if (screenState == crDefault)
        QGuiApplication::setOverrideCursor(QCursor(shapeOf(c)));
    else
        QGuiApplication::changeOverrideCursor(QCursor(shapeOf(c)));
    screenState = c;
}

Cursor screenCursor()
{
    return screenState;
}

} // namespace tk
