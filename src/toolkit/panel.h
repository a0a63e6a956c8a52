#pragma once

#include "dock.h"

#include <QColor>
#include <QString>

namespace tk {

enum Bevel { bvNone, bvLowered, bvRaised };
enum BorderStyle { bsNone, bsSingle };

// The panel: a DockPanel (so its children dock) that paints a face colour,
// an outer and an inner bevel of bevelWidth() pixels each, an optional
// single-line border and a caption. The children dock inside the border and
// the bevels. After construction: 185 by 41, no caption, face colour the
// button face, outer bevel raised, no inner bevel, no border, caption centred.
class Panel : public DockPanel {
    Q_OBJECT
public:
    explicit Panel(QWidget *parent = nullptr);
    ~Panel() override;

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    // Where the caption sits (horizontal part used; always centred vertically).
    Qt::Alignment captionAlignment() const { return m_captionAlignment; }
    void setCaptionAlignment(Qt::Alignment alignment);

    // An invalid colour means the palette's button face.
    QColor color() const;
    void setColor(const QColor &color);

    Bevel bevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(Bevel bevel);
    Bevel bevelInner() const { return m_bevelInner; }
    void setBevelInner(Bevel bevel);
    int bevelWidth() const { return m_bevelWidth; }
    void setBevelWidth(int width);
    BorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(BorderStyle style);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    Qt::Alignment m_captionAlignment = Qt::AlignHCenter;
    QColor m_color;
    Bevel m_bevelOuter = bvRaised;
    Bevel m_bevelInner = bvNone;
    int m_bevelWidth = 1;
    BorderStyle m_borderStyle = bsNone;

    void updateMargins();
};

} // namespace tk
