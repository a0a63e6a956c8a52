#include "windowframe.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace tk {

namespace {

// The frame as far as the platform tells it; null while it does not.
QMargins frameMargins(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QSize frameExtra(const QMargins &m)
{
    return {m.left() + m.right(), m.top() + m.bottom()};
}

// Sizes the window so that with frame `m` it has the outer bounds `bounds`.
void place(QWidget *window, const QRect &bounds, const QMargins &m)
{
    window->resize((bounds.size() - frameExtra(m)).expandedTo(QSize(0, 0)));
    if (window->frameGeometry().topLeft() != bounds.topLeft())
        window->move(bounds.topLeft());
}

// Waits for the platform to tell the frame of a window placed before it
// could, then places it again. Gives up when something else has resized the
// window meanwhile (the user, or a platform without frames).
class FrameWatch : public QObject {
public:
    using Target = std::function<QRect(const QMargins &)>;

    FrameWatch(QWidget *window, Target target)
        : QObject(window), m_window(window), m_target(std::move(target)), m_size(window->size())
    {
        setObjectName(QStringLiteral("tk_FrameWatch"));
        window->installEventFilter(this);
    }

    // Replaces any earlier watch: only the last placement counts.
    static void start(QWidget *window, Target target)
    {
        for (QObject *old : window->findChildren<QObject *>(QStringLiteral("tk_FrameWatch"),
                                                            Qt::FindDirectChildrenOnly))
            delete old;
        auto *watch = new FrameWatch(window, std::move(target));
        watch->check();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::WindowActivate:
            case QEvent::UpdateRequest:
                check();
                break;
            case QEvent::Hide:
                if (!event->spontaneous()) // not as it is minimised
                    deleteLater();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    Target m_target;
    QSize m_size; // the size it was given
    bool m_done = false;
    bool m_restoring = false;

    void check()
    {
        if (m_done || !m_window || !m_window->windowHandle())
            return;
        // Maximised, minimised or full screen: the bounds wait for the
        // restore, which brings back the size it was given.
        if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
            m_restoring = true;
            return;
        }
        if (m_window->size() != m_size) {
            if (!m_restoring)
                finish();
            return;
        }
        const QMargins m = frameMargins(m_window);
        if (m.isNull())
            return;
        finish();
        place(m_window, m_target(m), m);
    }

    void finish()
    {
        m_done = true;
        deleteLater();
    }
};

// The minimum a layout gives the window, before a resize at show could
// lose its position (Qt then places the window by its inner corner).
void settleMinimum(QWidget *window)
{
    if (QLayout *layout = window->layout())
        layout->activate();
}

} // namespace

QRect outerBounds(const QWidget *window)
{
    return window->frameGeometry();
}

void setOuterBounds(QWidget *window, const QRect &bounds)
{
    settleMinimum(window);
    place(window, bounds, frameMargins(window));
    FrameWatch::start(window, [bounds](const QMargins &) { return bounds; });
}

QRect placeOnScreens(const pelmora::StoredBounds &stored)
{
    QList<pelmora::ScreenArea> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append({screen->geometry(), screen->availableGeometry()});
    return pelmora::placeOnScreens(stored, areas);
}

void centreOnScreen(QWidget *window, const QScreen *screen)
{
    if (!screen)
        return;
    const QPoint centre = screen->geometry().center();
    const auto centred = [window, centre](const QMargins &m) {
        QRect frame(QPoint(), window->size() + frameExtra(m));
        frame.moveCenter(centre);
        return frame;
    };
    settleMinimum(window);
    const QMargins m = frameMargins(window);
    place(window, centred(m), m);
    FrameWatch::start(window, centred);
}

} // namespace tk
