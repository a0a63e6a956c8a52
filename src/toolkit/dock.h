#pragma once

#include <QFrame>
#include <QRect>

namespace tk {

// How a child docks inside a DockPanel.
enum Align { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The docking of `w` (alNone unless set). Setting it re-docks the children of
// w's parent at once when that parent is a DockPanel; a widget moved into a
// DockPanel later docks there too.
void setAlign(QWidget *w, Align align);
Align align(const QWidget *w);

// Bounds in the parent's client coordinates. Unlike QWidget::resize and move,
// these re-dock the parent DockPanel at once even while the window is not
// shown yet (Qt defers the resize events of hidden widgets), so a docked
// child given a new height by code moves its siblings immediately.
void setLeft(QWidget *w, int left);
void setTop(QWidget *w, int top);
void setWidth(QWidget *w, int width);
void setHeight(QWidget *w, int height);
void setBounds(QWidget *w, int left, int top, int width, int height);
void setBounds(QWidget *w, const QRect &bounds);

// A container whose children dock by their Align, re-docked whenever a
// docked child's size, place, visibility or docking changes, a child is added
// or removed, or the panel resizes:
// - alTop children are stacked down from the top edge in the order of their
//   current Top, alBottom ones up from the bottom edge in the order of their
//   current bottom edge (lowest first), alLeft and alRight ones likewise from
//   the sides, each spanning the room left between the others;
// - the alClient child gets the rest (never a negative size);
// - alNone children and hidden children keep their bounds.
// Among children on the same edge at the same place, the one whose change
// caused the re-dock goes first, the others keep their creation order.
// Each child docks as soon as it gets its Align, so a form that sets up
// several children at once and wants them stacked by the Tops it gives
// does so between disableAlign() and enableAlign(), as loading a form does.
class DockPanel : public QFrame {
    Q_OBJECT
public:
    explicit DockPanel(QWidget *parent = nullptr);
    ~DockPanel() override;

    // Docks the children now. `changed`, if given, is the child whose change
    // asked for it. A request made while docking runs is done right after.
    void realign(QWidget *changed = nullptr);

    // The area the children dock in, in client coordinates.
    QRect dockRect() const { return contentsRect(); }

    // Batches changes: while disabled (calls nest), re-dock requests are only
    // noted; the last enableAlign() docks once if anything asked for it.
    void disableAlign();
    void enableAlign();

signals:
    // The panel's size changed (after its children were docked).
    void resized();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int m_aligning = 0;     // docking is running
    int m_disabled = 0;     // disableAlign() depth
    bool m_requested = false;
    bool m_posted = false;

    void doAlign(QWidget *changed);
    void postRealign();
};

} // namespace tk
