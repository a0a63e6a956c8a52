/*
 * Gives the tool button a fixed size and cuts a picture strip into icons for its normal and
 * disabled states.
 */
#include "speedbutton.h"

#include <QIcon>

namespace tk {

SpeedButton::SpeedButton(QWidget *parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(Size, Size);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
}

SpeedButton::~SpeedButton() = default;

void SpeedButton::setPicture(const QPixmap &picture, int count)
{
    m_picture = picture;
    if (picture.isNull() || count <= 1) {
        setIcon(QIcon(picture));
        if (!picture.isNull())
            setIconSize(picture.size());
        return;
    }
    // For a 48 by 16 strip with count 3, w is 16: the disabled image starts at x = 16, and the
    // third is not used in the icon.
    const int w = picture.width() / count;
    QIcon icon;
    icon.addPixmap(picture.copy(0, 0, w, picture.height()), QIcon::Normal);
    icon.addPixmap(picture.copy(w, 0, w, picture.height()), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(w, picture.height()));
}

QSize SpeedButton::sizeHint() const
{
    return QSize(Size, Size);
}

} // namespace tk
