#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

// The first local file among the dragged items, or an empty string.
QString droppedFile(const QMimeData *data);

// Takes a local file dropped on the watched widgets and hands its path on
// from the event loop, once the drop is over; dragged text and everything else go their usual way (into a pane as
// text). Of several files the first is taken.
class FileDrop : public QObject {
    Q_OBJECT
public:
    using Open = std::function<void(const QString &path)>;

    FileDrop(QObject *parent, Open open);
    ~FileDrop() override;

    // Watches `target` (a pane's viewport, where its drag events arrive, or
    // a window) and lets it accept drops.
    void watch(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Open m_open;
};
