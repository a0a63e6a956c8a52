#include "menushortcut.h"

#include "errorreport.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

namespace tk {

MenuShortcut::MenuShortcut(QWidget *window, QMenu *menu, QAction *item, const QKeySequence &keys)
    : QObject(window), m_menu(menu), m_item(item)
{
    if (item) {
        // The menu shows the keys; the action itself must not act on them,
        // else it would skip the drop-down handler. WidgetShortcut limits it
        // to the open menu, where that handler has already run.
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WidgetShortcut);
        // Where Qt still delivers the keys to the item (the menu bar holding
        // the focus makes them ambiguous with ours), they take our way too.
        item->installEventFilter(this);
    }
    m_shortcut = new QShortcut(keys, window);
    m_shortcut->setContext(Qt::WindowShortcut);
    connect(m_shortcut, &QShortcut::activated, this, &MenuShortcut::activate);
    connect(m_shortcut, &QShortcut::activatedAmbiguously, this, &MenuShortcut::activate);
}

MenuShortcut::~MenuShortcut() = default;

QKeySequence MenuShortcut::keys() const
{
    return m_shortcut->key();
}

bool MenuShortcut::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_item && event->type() == QEvent::Shortcut) {
        activate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MenuShortcut::activate()
{
    runGuarded([this] {
        if (m_menu)
            emit m_menu->aboutToShow();
        if (m_item && m_item->isEnabled())
            m_item->trigger();
    });
}

MenuShortcut *bindMenuShortcut(QWidget *window, QMenu *menu, QAction *item, const QKeySequence &keys)
{
    return new MenuShortcut(window, menu, item, keys);
}

} // namespace tk
