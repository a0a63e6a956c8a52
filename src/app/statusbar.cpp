#include "statusbar.h"

TStatusBar::TStatusBar(QWidget *parent) : tk::Panel(parent)
{
    setBevelOuter(tk::bvLowered);
    setCaptionAlignment(Qt::AlignLeft);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::repaintNow()
{
    if (isVisible())
        repaint();
}
