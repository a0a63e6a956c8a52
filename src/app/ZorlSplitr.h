#pragma once

#include "toolkit/panel.h"

#include <QMetaObject>
#include <QRect>

#include <cstdint>
#include <functional>

class QMouseEvent;

// Which way the bar divides its parent.
enum TOrientation : std::uint8_t {
    soVertical = 0,   // LeftTopControl left of the bar; dragged sideways
    soHorizontal = 1, // LeftTopControl above the bar; dragged up and down
};

// The bar that divides its parent's space between two sibling controls:
// LeftTopControl, docked against the near edge, and RightBottomControl,
// which fills the rest behind the bar. A drag only moves an inverted band,
// held between the two margins; at the release LeftTopControl gets its new
// size and the parent's docking moves the bar and RightBottomControl.
//
// The bar holds plain references to the two controls and owns neither; it
// learns of their destruction (or of their leaving the bar's parent) and then
// empties the link and undocks what was joined.
//
// A split needs both links: with one empty a press does nothing at all.
// A press while a split runs (a second button) is ignored; the first release
// of any button ends the split. A split that cannot end properly any more
// (the bar is hidden or its window deactivated, a move arrives with no button
// down, a link or the orientation is written or a link removed) is
// cancelled: the band is erased, nothing is resized and OnEndSplit is still
// raised, so every OnBeginSplit has its OnEndSplit.
class TZorlSplitter : public tk::Panel {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;
    enum TOperation { opInsert, opRemove };

    // Edges Left, Top, Right, Bottom; Right and Bottom lie just outside.
    struct TRect {
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
        bool operator==(const TRect &o) const
        {
            return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
        }
    };

    // A vertical bar of 4 x 41 with the horizontal-split cursor, no bevels,
    // margins 20 and 20, no links.
    explicit TZorlSplitter(QWidget *parent = nullptr);
    ~TZorlSplitter() override;

    TOrientation Orientation() const { return m_orientation; }
    // A new value also gives the bar its split cursor; the docking stays.
    void setOrientation(TOrientation orientation);

    QWidget *LeftTopControl() const { return m_leftTop; }
    QWidget *RightBottomControl() const { return m_rightBottom; }
    // Ignored for the control of either link and for the bar itself (so an
    // empty value clears a link only while the other one is set); otherwise
    // the control that was linked is undocked, keeping its bounds.
    void setLeftTopControl(QWidget *control);
    void setRightBottomControl(QWidget *control);

    int LeftTopMargin() const { return m_leftTopMargin; }
    void setLeftTopMargin(int margin) { m_leftTopMargin = margin; }
    int RightBottomMargin() const { return m_rightBottomMargin; }
    void setRightBottomMargin(int margin) { m_rightBottomMargin = margin; }

    const TNotifyEvent &OnBeginSplit() const { return m_onBeginSplit; }
    void setOnBeginSplit(TNotifyEvent handler) { m_onBeginSplit = std::move(handler); }
    const TNotifyEvent &OnEndSplit() const { return m_onEndSplit; }
    void setOnEndSplit(TNotifyEvent handler) { m_onEndSplit = std::move(handler); }

    // The form calls this once it has set the stored settings: the caption
    // is emptied and the bar docks itself (alLeft vertical, alTop horizontal).
    void Loaded();

    // The part of the parent's client area the other docked siblings leave.
    void MeasureFreeArea();
    TRect FreeArea() const { return m_freeArea; }
    int FreeWidth() const { return m_freeWidth; }
    int FreeHeight() const { return m_freeHeight; }

    // Holds a prospective Left (vertical) or Top (horizontal) of the bar, in
    // parent coordinates, between the margins. The lower limit is tested
    // first, so with too little room a position past it gets the upper one.
    int ClampSplitPos(int P) const;

    // Inverts the band for the bar at parent Left X (Top Y) over the window;
    // a second call at the same place removes it.
    void InvertVerticalBand(int X);
    void InvertHorizontalBand(int Y);

    bool Splitting() const { return m_splitting; }
    int BandLeft() const { return m_bandLeft; }
    int BandTop() const { return m_bandTop; }

protected:
    // A linked control is gone (opRemove): empty that link and undock the
    // other control and the bar, which keep their bounds.
    void Notification(QObject *component, TOperation operation);

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *m_leftTop = nullptr;
    QWidget *m_rightBottom = nullptr;
    int m_leftTopMargin = 20;
    int m_rightBottomMargin = 20;
    TOrientation m_orientation = soVertical;
    TNotifyEvent m_onBeginSplit;
    TNotifyEvent m_onEndSplit;

    TRect m_freeArea;
    int m_freeWidth = 0;
    int m_freeHeight = 0;
    int m_pressX = 0;
    int m_bandLeft = 0;
    int m_pressY = 0;
    int m_bandTop = 0;
    bool m_splitting = false;

    // The band showing is remembered exactly, so erasing it never depends on
    // the bar's geometry staying put while the pointer moves.
    QRect m_band; // screen coordinates
    bool m_bandShown = false;
    int m_interruptions = 0;
    bool m_ending = false; // OnEndSplit is running; Splitting is still true
    bool m_destroying = false;
    QMetaObject::Connection m_leftTopWatch;
    QMetaObject::Connection m_rightBottomWatch;

    void setLink(QWidget *&link, QMetaObject::Connection &watch, QWidget *control);
    void watch(QWidget *control, QMetaObject::Connection &connection);
    void unwatch(QWidget *control, QMetaObject::Connection &connection);
    void emptyLink(QWidget *&link, QMetaObject::Connection &watch, QWidget *other);

    QRect verticalBand(int X) const;
    QRect horizontalBand(int Y) const;
    void drawBand(int pos);
    void eraseBand();
    int splitPos(const QPoint &point) const;
    void cancelSplit();
    void finishSplit();
    void fire(const TNotifyEvent &handler);
};

// The stored settings of the main window's bar: horizontal, joining reSource
// (above) and reDest (below), margins 100 and 100, no outer bevel, bounds
// 0, 184, 548 x 4; then Loaded() docks it under reSource.
void loadSplitMainSettings(TZorlSplitter *splitMain, QWidget *reSource, QWidget *reDest);
