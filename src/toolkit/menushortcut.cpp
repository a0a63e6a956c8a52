#include "menushortcut.h"

#include "errorreport.h"

#include <QAction>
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
