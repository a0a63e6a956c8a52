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
};
