#pragma once

#include <QKeySequence>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QShortcut;
class QWidget;

namespace tk {

// A menu item's shortcut that acts like opening the menu and choosing the
// item: the menu's drop-down handler (whatever is connected to its
// aboutToShow signal) runs first, and the item is triggered only if it is
// enabled then. The shortcut works anywhere in `window` and is shown in the
// menu next to the item's caption; the item's text stays its caption.
class MenuShortcut : public QObject {
    Q_OBJECT
public:
    // Owned by `window`.
    MenuShortcut(QWidget *window, QMenu *menu, QAction *item, const QKeySequence &keys);
    ~MenuShortcut() override;

    QKeySequence keys() const;
    QAction *item() const { return m_item; }
    QMenu *menu() const { return m_menu; }

public slots:
    // What pressing the keys does (guarded: an error is reported).
    void activate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_item;
    QShortcut *m_shortcut = nullptr;
};

MenuShortcut *bindMenuShortcut(QWidget *window, QMenu *menu, QAction *item,
                               const QKeySequence &keys);

} // namespace tk
