#pragma once

#include <QPixmap>
#include <QString>
#include <QToolButton>

namespace tk {

// A square toolbar button, 22 by 22, with a picture and a hint shown on
// hover. It never takes the focus, so it acts on whatever control has it.
// clicked() is QToolButton's.
class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int Size = 22;

    explicit SpeedButton(QWidget *parent = nullptr);
    ~SpeedButton() override;

    // A picture, or a strip of `count` equal images side by side: the first
    // is shown normally, the second (if any) while disabled.
    void setPicture(const QPixmap &picture, int count = 1);
    QPixmap picture() const { return m_picture; }

    // The hint also names the button for screen readers.
    void setHint(const QString &hint)
    {
        setToolTip(hint);
        setAccessibleName(hint);
    }
    QString hint() const { return toolTip(); }

    QSize sizeHint() const override;

private:
    QPixmap m_picture;
};

} // namespace tk
