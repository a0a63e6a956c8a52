#include "filedrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

QString droppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

FileDrop::FileDrop(QObject *parent, Open open) : QObject(parent), m_open(std::move(open)) {}

FileDrop::~FileDrop() = default;

void FileDrop::watch(QWidget *target)
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = droppedFile(drop->mimeData());
        if (path.isEmpty())
            break;
        drop->setDropAction(Qt::CopyAction); // the file itself stays where it is
        drop->accept();
        // Opened once the drop is over, so the program the file came from is
        // not kept waiting while it loads or while an error is shown.
        if (event->type() == QEvent::Drop)
            QMetaObject::invokeMethod(this, [this, path] { m_open(path); }, Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
