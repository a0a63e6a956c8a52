// The extraction pass of the main window and the two fixed exports.

#include "main.h"

#include "core/extract.h"
#include "core/markers.h"
#include "core/usertexts.h"
#include "statusbar.h"
#include "toolkit/cursors.h"
#include "toolkit/dialogs.h"
#include "toolkit/richedit.h"

#include <QElapsedTimer>
#include <QProgressBar>

#include <algorithm>

std::int32_t ExportedCount = 0;
std::int32_t FailedCount = 0;

namespace {

// The status bar is repainted at most once per screen frame during a pass.
constexpr qint64 FrameMs = 16;

QString countsText()
{
    return pelmora::countsText(ExportedCount, FailedCount);
}

// The busy state of a pass: busy pointers on the pane, the window and the
// screen, the caret at the end of the first line, the pane not repainting.
// Undone in reverse order also when the pass ends on an error.
class BusyPass {
public:
    BusyPass(TfrmMain *window, tk::RichEdit *pane) : m_window(window), m_pane(pane)
    {
        tk::setCursor(m_pane, tk::crHourGlass);
        tk::setCursor(m_window, tk::crHourGlass);
        tk::setScreenCursor(tk::crHourGlass);
        m_pane->moveCaretToEndOfFirstLine();
        m_pane->setRedraw(false);
    }
    ~BusyPass()
    {
        m_pane->moveCaretToEndOfFirstLine();
        m_pane->setRedraw(true);
        m_pane->repaintNow();
        tk::setScreenCursor(tk::crDefault);
        tk::setCursor(m_window, tk::crDefault);
        tk::setCursor(m_pane, tk::crDefault);
    }
    BusyPass(const BusyPass &) = delete;
    BusyPass &operator=(const BusyPass &) = delete;

private:
    TfrmMain *m_window;
    tk::RichEdit *m_pane;
};

} // namespace

void TfrmMain::ResetStatus()
{
    ExportedCount = 0;
    FailedCount = 0;
    pnlStatus->setSimpleText(QStringLiteral("Ready")); // painted by the event loop
    pBar->setValue(0);
}

// One pass over the source pane. The engine sweeps the text once and hands
// over each snippet as it meets it; the status bar follows at most once per
// screen frame. The snippets go into the output pane in one insertion at the
// end: the pass never returns to the event loop, so nothing of the pane
// could be seen before then anyway.
void TfrmMain::ExtractTags(QString StartMarker, QString EndMarker)
{
    pBar->setValue(0);
    const BusyPass busy(this, reSource);
    // A gauge of one line or none still runs from empty to full.
    pBar->setRange(0, std::max(1, reSource->lineCount() - 1));

    QElapsedTimer frame;
    frame.start();
    const auto showCounts = [&] {
        pnlStatus->setSimpleText(countsText());
        pnlStatus->repaintNow();
        frame.restart();
    };
    showCounts();

    // Kept alive until the snippets, which point into it, are inserted.
    const QString text = reSource->text();
    QStringList copied;
    qsizetype lastOffset = -1;
    quint32 seen = 0;
    const pelmora::PassResult pass = pelmora::extractTags(
        text, StartMarker, EndMarker, [&](const pelmora::Snippet &snippet) {
            if (snippet.copied()) {
                copied.append(QString::fromRawData(text.constData() + snippet.offset, snippet.size));
                ++ExportedCount;
            } else {
                ++FailedCount;
            }
            lastOffset = snippet.offset;
            // The clock is read every 64 snippets: reading it for each of
            // half a million costs as much as the rest of the callback.
            if ((++seen & 63) == 0 && frame.elapsed() >= FrameMs) {
                // Only a repaint shows the gauge's place, so only then is
                // the pane asked for the snippet's line.
                pBar->setValue(reSource->lineFromChar(int(snippet.offset)));
                showCounts();
            }
        });
    reDest->appendLines(copied);
    copied.clear();

    if (pass.brokenTag) {
        pBar->setValue(lastOffset >= 0 ? reSource->lineFromChar(int(lastOffset)) : 0);
        showCounts();
        tk::warning(pelmora::BrokenTagText);
        return;
    }
    pBar->setValue(pBar->maximum());
    showCounts();
}

void TfrmMain::exportAnchorsClick(QObject *)
{
    const pelmora::MarkerPair &pair = pelmora::fixedPair(pelmora::FixedPass::Anchors);
    ResetStatus();
    const StatusAnnouncement announce(pnlStatus);
    ExtractTags(pair.start.toString(), pair.end.toString());
}

void TfrmMain::exportImagesClick(QObject *)
{
    const pelmora::MarkerPair &pair = pelmora::fixedPair(pelmora::FixedPass::Images);
    ResetStatus();
    const StatusAnnouncement announce(pnlStatus);
    ExtractTags(pair.start.toString(), pair.end.toString());
}
