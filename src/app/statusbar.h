#pragma once

#include "toolkit/panel.h"

#include <QString>

// A status bar with one simple text and no separate panels.
class TStatusBar : public tk::Panel {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);
    ~TStatusBar() override;

    QString simpleText() const { return caption(); }
    // Shown when the window is next painted (or by repaintNow()).
    void setSimpleText(const QString &text) { setCaption(text); }
    // Paints the bar now, without waiting for the event loop.
    void repaintNow();
    // Tells screen readers the text has changed, so they read it out. The
    // text is always the bar's accessible name; only this announces it.
    void announce();
};

// Announces the status bar's text when it goes out of scope: at the end of
// an export, also one that ends on an error, and not at every search.
class StatusAnnouncement {
public:
    explicit StatusAnnouncement(TStatusBar *bar);
    ~StatusAnnouncement();
    StatusAnnouncement(const StatusAnnouncement &) = delete;
    StatusAnnouncement &operator=(const StatusAnnouncement &) = delete;

private:
    TStatusBar *m_bar;
};
