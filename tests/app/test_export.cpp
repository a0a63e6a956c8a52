#include "support_mainwindow.h"

#include "app/statusbar.h"
#include "toolkit/cursors.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QtTest>

#include <functional>

namespace {

const QString BrokenTag = QStringLiteral("An error occurred, possibly due to a broken tag");
// Negative, so it cannot be taken for a line, which counts from 0.
constexpr int AtMax = -1; // the gauge stands at its maximum

QString counts(int exported, int failed)
{
    return QStringLiteral("Exported: %1   Failed: %2").arg(exported).arg(failed);
}

// An anchor of exactly `length` characters.
QString anchorOf(int length)
{
    // The two ends take 12 + 4 = 16 characters, so `length` must be at least 16. For 4091 the
    // middle is filled with 4075 letters.
    const QString head = QStringLiteral("<a href=\"x\">");
    const QString tail = QStringLiteral("</a>");
    return head + QString(length - head.size() - tail.size(), u'w') + tail;
}

// Runs `command` (a button or a menu item, by name) on the window.
void run(TfrmMain *w, const QString &command)
{
    // Buttons are looked up before menu items, both by object name. An unknown name marks the test
    // as failed, but QFAIL returns from this function only.
    if (auto *button = w->findChild<tk::SpeedButton *>(command))
        button->click();
    else if (auto *item = w->findChild<QAction *>(command))
        item->trigger();
    else
        QFAIL(qPrintable("no command " + command));
}

// Records, at each cursor change of the watched controls, which control
// changed and the three busy pointers (pane, window, screen) as they then
// stand: "reSource HDD" is the pane's change with only the pane busy.
class CursorOrder : public QObject {
public:
    // Watches the two widgets without owning them. Create it after the window, so that it is
    // destroyed first and its pointers stay valid.
    CursorOrder(tk::RichEdit *pane, QWidget *window) : m_pane(pane), m_window(window)
    {
        pane->installEventFilter(this);
        window->installEventFilter(this);
    }
    QStringList changes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::CursorChange) {
            // Any pointer other than the hourglass counts as D, not just the default one.
            const auto mark = [](tk::Cursor c) { return c == tk::crHourGlass ? u'H' : u'D'; };
            const QString change = (watched == m_pane ? u"reSource "_qs : u"frmMain "_qs)
                                   + mark(tk::cursor(m_pane)) + mark(tk::cursor(m_window))
                                   + mark(tk::screenCursor());
            if (changes.isEmpty() || changes.last() != change) // Qt may repeat a window's event
                changes << change;
        }
        // The event is only observed; returning true would keep it from the widget.
        return false;
    }

private:
    tk::RichEdit *m_pane;
    QWidget *m_window;
};

// Calls `watch` at each message box, while the pass that shows it still runs.
class WatchingDialogs : public tk::ScriptedDialogs {
public:
    // May stay empty; messages then go straight to the scripted dialogs.
    std::function<void()> watch;
    void message(tk::MessageKind kind, const QString &text) override
    {
        if (watch)
            watch();
        ScriptedDialogs::message(kind, text);
    }
};

} // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void pass_data();
    void pass();
    void busyDuringPassAndRestored();
    void gaugeFollowsWrappedLines();
    void sameExportTwiceAppends();
    void largeOutputLandsWhole();
};

void TestExport::pass_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("before"); // the output pane's text before the pass
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exported");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("gauge"); // a line of the source, or AtMax
    QTest::addColumn<bool>("broken");

    QTest::newRow("empty source") << "btnAnchors" << "" << "" << "" << 0 << 0 << AtMax << false;
    // With nothing to export the output stays exactly "kept": not even a line break is added.
    QTest::newRow("no start marker") << "btnAnchors" << "<p>plain</p>\r\n<p>text</p>" << "kept"
                                     << "kept" << 0 << 0 << AtMax << false;
    QTest::newRow("capitals kept") << "exportAnchors" << "x <A HREF=\"u\">U</A> y" << ""
                                   << "<A HREF=\"u\">U</A>\r\n" << 1 << 0 << AtMax << false;
    // Two blanks, a line break or another attribute between "<a" and "href" each keep a tag from
    // being seen as an anchor. They are not counted as failed either.
    QTest::newRow("not the marker") << "btnAnchors"
                                    << "<a  href=1>two</a> <a\r\nhref=2>break</a> <a id=i href=3>attr</a>"
                                    << "" << "" << 0 << 0 << AtMax << false;
    QTest::newRow("adjacent anchors") << "btnAnchors" << "<a href=1>1</a><a href=2>2</a> <a href=3>3</a>"
                                      << "" << "<a href=1>1</a>\r\n<a href=2>2</a>\r\n<a href=3>3</a>\r\n"
                                      << 3 << 0 << AtMax << false;
    QTest::newRow("images back to back") << "btnImages" << "<img a><img b><img c>" << ""
                                         << "<img a>\r\n<img b>\r\n<img c>\r\n" << 3 << 0 << AtMax
                                         << false;
    // The first > ends the image even inside a quoted value, so the snippet is cut off after "a>"
    // and still counts as exported.
    QTest::newRow("image ends at first >") << "exportImages" << "<img alt=\"a>b\" src=c>" << ""
                                           << "<img alt=\"a>\r\n" << 1 << 0 << AtMax << false;
    // The search for the end does not count levels: the first </a> closes the outer anchor. The
    // inner one is part of that snippet, and the second </a> is left over, so one snippet is
    // exported.
    QTest::newRow("nested") << "btnAnchors" << "<a href=1><a href=2>in</a></a>" << ""
                            << "<a href=1><a href=2>in</a>\r\n" << 1 << 0 << AtMax << false;
    QTest::newRow("spans a line break") << "btnAnchors" << "<a href=1>one\r\ntwo</a>" << ""
                                        << "<a href=1>one\r\ntwo</a>\r\n" << 1 << 0 << AtMax << false;
    // When the pane's text does not end with a line break, the break goes in front of the snippet
    // and none follows it. In the rows with an empty pane it comes behind each snippet instead.
    QTest::newRow("behind text without break") << "btnAnchors" << "<a href=1>1</a>" << "kept"
                                               << "kept\r\n<a href=1>1</a>" << 1 << 0 << AtMax << false;
    // 4091 characters are the most a snippet may have. The one of 4092 is counted as failed and
    // left out, the pass goes on to the short anchor behind it, and no message appears.
    QTest::newRow("limit") << "btnAnchors"
                           << anchorOf(4091) + " " + anchorOf(4092) + "\r\n<a href=z>z</a>" << ""
                           << anchorOf(4091) + "\r\n<a href=z>z</a>\r\n" << 2 << 1 << AtMax << false;
    QTest::newRow("broken tag") << "btnAnchors"
                                << "<p>\r\n<a href=1>1</a>\r\n<a href=2>2</a>\r\n<a href=3>open\r\n<a href=4>"
                                << "" << "<a href=1>1</a>\r\n<a href=2>2</a>\r\n" << 2 << 0 << 2 << true;
    QTest::newRow("broken first tag") << "btnImages" << "<p>\r\n<img src=x" << "kept" << "kept"
                                      << 0 << 0 << 0 << true;
}

void TestExport::pass()
{
    QFETCH(QString, command);
    QFETCH(QString, source);
    QFETCH(QString, before);
    QFETCH(QString, output);
    QFETCH(int, exported);
    QFETCH(int, failed);
    QFETCH(int, gauge);
    QFETCH(bool, broken);
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText(source);
    w->reDest->setText(before);

    run(w.get(), command);
    QCOMPARE(w->reDest->text(), output);
    QCOMPARE(w->reSource->text(), source);
    QCOMPARE(ExportedCount, exported);
    QCOMPARE(FailedCount, failed);
    QCOMPARE(w->pnlStatus->simpleText(), counts(exported, failed));
    // The last line's number is the maximum, but never less than 1: a range from 0 to 0 would turn
    // a QProgressBar into a moving busy display. An empty source therefore ends with the gauge at
    // 1 of 1.
    QCOMPARE(w->pBar->maximum(), std::max(1, w->reSource->lineCount() - 1));
    QCOMPARE(w->pBar->value(), gauge == AtMax ? w->pBar->maximum() : gauge);
    QCOMPARE(f.dialogs.messageTexts(), broken ? QStringList{BrokenTag} : QStringList());
    if (broken)
        QCOMPARE(f.dialogs.messages().first().kind, tk::MessageKind::Warning);
    // A broken tag is a warning and not an error, so this holds for those rows too.
    QVERIFY(f.dialogs.errorTexts().isEmpty());
}

void TestExport::busyDuringPassAndRestored()
{
    MainWindowFixture f;
    WatchingDialogs dialogs;
    auto w = f.show();
    w->reSource->setText("first line\r\n<a href=1>1</a>\r\n<a href=2>open");
    // Inside the anchor on the second line, so a caret at 10 afterwards can only be the work of
    // the pass.
    w->reSource->setSelection(15, 8); // dropped by the pass
    CursorOrder order(w->reSource, w.get());

    // Without this flag the checks below would be skipped unnoticed if no box appeared.
    bool watched = false;
    dialogs.watch = [&] {
        watched = true;
        QCOMPARE(tk::cursor(w->reSource), tk::crHourGlass);
        QCOMPARE(tk::cursor(w.get()), tk::crHourGlass);
        QCOMPARE(tk::screenCursor(), tk::crHourGlass);
        QVERIFY(!w->reSource->redraw());
        // Shown in one piece before the box, with the counts so far.
        QCOMPARE(w->reDest->text(), QStringLiteral("<a href=1>1</a>\r\n"));
        QCOMPARE(w->pnlStatus->simpleText(), counts(1, 0));
    };
    w->btnAnchors->click();
    QVERIFY(watched);
    // Busy: the pane, the window, then the screen; back: the screen first.
    QCOMPARE(order.changes, (QStringList{u"reSource HDD"_qs, u"frmMain HHD"_qs, u"frmMain HDD"_qs,
                                         u"reSource DDD"_qs}));

    QCOMPARE(tk::cursor(w->reSource), tk::crDefault);
    QCOMPARE(tk::cursor(w.get()), tk::crDefault);
    QCOMPARE(tk::screenCursor(), tk::crDefault);
    // Qt stacks override pointers, so one set twice and restored once would be left over here.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(w->reSource->redraw());
    // The caret behind the first line, nothing selected.
    QCOMPARE(w->reSource->selStart(), 10);
    QCOMPARE(w->reSource->selLength(), 0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->reSource));
}

// The gauge counts the lines as the pane lays them out, not the paragraphs.
void TestExport::gaugeFollowsWrappedLines()
{
    MainWindowFixture f;
    auto w = f.show();
    // 60 + 300 * 5 = 1560 characters with blanks to wrap at. The anchor then starts at 1562,
    // behind the line break's two characters.
    const QString longLine = QString(60, u'x') + QString(" word").repeated(300);
    w->reSource->setText(longLine + "\r\n<a href=1>1</a>\r\n<a href=2>never closed");
    const int snippetAt = longLine.size() + 2;
    const int line = w->reSource->lineFromChar(snippetAt);
    QVERIFY2(line > 1, "the first paragraph should wrap");

    // The second anchor is never closed, so the pass stops and leaves the gauge on the first
    // anchor's line instead of moving it to the maximum.
    w->btnAnchors->click();
    QCOMPARE(w->pBar->value(), line);
    QCOMPARE(w->pBar->maximum(), w->reSource->lineCount() - 1);
    QVERIFY(w->pBar->maximum() > 2);
}

// No export clears the output; each one counts from zero.
void TestExport::sameExportTwiceAppends()
{
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText("<a href=1>1</a> <a href=2>2</a>");
    w->btnAnchors->click();
    w->reSource->setText("<a href=3>3</a>");
    w->exportAnchors->trigger();
    QCOMPARE(w->reDest->text(), QStringLiteral("<a href=1>1</a>\r\n<a href=2>2</a>\r\n<a href=3>3</a>\r\n"));
    // One, not three: the count covers the last pass, while the output holds the snippets of both.
    QCOMPARE(w->pnlStatus->simpleText(), counts(1, 0));
    w->btnImages->click();
    QCOMPARE(w->pnlStatus->simpleText(), counts(0, 0));
}

// Whatever limit the output pane has, a pass's output goes in whole.
void TestExport::largeOutputLandsWhole()
{
    MainWindowFixture f;
    auto w = f.show();
    constexpr int Snippets = 100000;
    QString source;
    for (int i = 0; i < Snippets; ++i)
        source += QStringLiteral("<a href=%1>x</a>\r\n").arg(i);
    w->reSource->setText(source);
    // The source has about 2.09 million characters, some 70 times this limit.
    w->reDest->setMaxLength(30000);

    w->btnAnchors->click();
    QCOMPARE(ExportedCount, Snippets);
    // Source and output are equal because each anchor in the source is followed by the same \r\n
    // that the export puts behind a snippet.
    QCOMPARE(w->reDest->text(), source);
    QVERIFY(f.dialogs.messages().isEmpty());
}

QTEST_MAIN(TestExport)
#include "test_export.moc"
