#pragma once

#include <QAccessibleWidget>

namespace tk {

class RichEdit;
class TextModel;

namespace richedit {

// Offsets as the platform's accessibility counts them, a line break being
// one character ("\n"), against the pane's positions (CR LF).
int accessibleOffset(const TextModel &model, int pos);
int panePosition(const TextModel &model, int offset);
QString accessibleText(QString text);

// The accessible text interface of a pane, over its own model: what a
// screen reader gets is what it would get from Qt's own pane.
class Accessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit Accessible(RichEdit *edit);
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    void selection(int index, int *start, int *end) const override;
    int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int index) override;
    void setSelection(int index, int start, int end) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int start, int end) override;
    QString attributes(int offset, int *start, int *end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;

private:
    RichEdit *edit() const;
    const TextModel &model() const;
    int pos(int offset) const { return panePosition(model(), offset); }
    int offset(int pos) const { return accessibleOffset(model(), pos); }
    // The stretch of `type` around pane position `p`, in pane positions.
    std::pair<int, int> around(int p, QAccessible::TextBoundaryType type) const;
};

} // namespace richedit
} // namespace tk
