// Dropping files on the window: the first local file opens in the source
// pane as Open Source opens it; dragged text still goes in as text.

#include "support_mainwindow.h"

#include "app/statusbar.h"
#include "core/settings.h"
#include "toolkit/panel.h"
#include "toolkit/richedit.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

namespace {

// The caller owns the returned data. An entry with "://" in it goes in as that URL and any other
// as a local file path, so one list can put a web link and a file in a chosen order.
QMimeData *files(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << (path.contains(u"://"_qs) ? QUrl(path) : QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

QMimeData *text(const QString &s)
{
    auto *data = new QMimeData;
    data->setText(s);
    return data;
}

// A drag that enters `target` and is dropped there; true if the drop was
// taken. The events run as they would (the open itself follows from the
// event loop).
bool dragAndDrop(QWidget *target, const QMimeData *data)
{
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Qt offers an enter that a widget does not take to its parents in turn, and sends the move
    // and the drop to the widget that took it. That is how a drop on the status bar gets to the
    // window.
    QCoreApplication::sendEvent(target, &enter);
    // A refused enter ends the drag, as it does on a real desktop: no move or drop follows, and
    // the caller sees false.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Lets the open run before the function returns, so the callers can compare panes and dialogs
    // straight away.
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

// For a pane this is the viewport, the child widget that gets the mouse and drag events of a
// scrolling view. A name that matches nothing, such as "window", gives the window itself.
QWidget *targetIn(TfrmMain &w, const QString &name)
{
    if (name == u"source"_qs)
        return w.reSource->viewport();
    if (name == u"output"_qs)
        return w.reDest->viewport();
    if (name == u"status bar"_qs)
        return w.pnlStatus; // takes no drops itself: the window does
    return &w;
}

// Opens a store of its own for each call, so it reads what has been stored and not a value held by
// the window. An absent entry gives the empty default, which the tests take to mean that nothing
// was written.
QString storedLastOpen()
{
    const pelmora::SettingsStore store;
    return store.readString(u"MRU"_qs, u"LastOpen"_qs, QString());
}

} // namespace

// Each row runs with its own fixture and its own window, so text left in a pane by one drop cannot
// make the next row pass.
class TestDrop : public QObject {
    Q_OBJECT
private slots:
    void fileOpens_data();
    void fileOpens();
    void failedOpen_data();
    void failedOpen();
    void textStaysText_data();
    void textStaysText();
};

void TestDrop::fileOpens_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("dropped"); // "page", "other" or a URL
    QTest::newRow("on the window") << u"window"_qs << QStringList{u"page"_qs};
    QTest::newRow("on the status bar") << u"status bar"_qs << QStringList{u"page"_qs};
    QTest::newRow("on the source pane") << u"source"_qs << QStringList{u"page"_qs};
    QTest::newRow("on the output pane") << u"output"_qs << QStringList{u"page"_qs};
    QTest::newRow("first of several") << u"output"_qs << QStringList{u"page"_qs, u"other"_qs};
    // The web link stands first and has to be passed over; the page behind it is opened as if it
    // had come alone.
    QTest::newRow("first local one") << u"source"_qs
                                     << QStringList{u"https://www.quorvane.example.com/"_qs, u"page"_qs};
}

void TestDrop::fileOpens()
{
    QFETCH(QString, target);
    QFETCH(QStringList, dropped);
    MainWindowFixture f;
    const QString page = f.writeFile(u"page.html"_qs, "<a href=1>one</a>\n<p>two</p>");
    const QString other = f.writeFile(u"other.html"_qs, "other");
    auto w = f.show();
    // Different texts in the two panes show where the file went: the source must be replaced, the
    // output must not change, even when the file lands on the output pane.
    w->reSource->setText(u"before"_qs);
    w->reDest->setText(u"kept"_qs);
    QStringList paths;
    for (const QString &item : dropped)
        paths << (item == u"page"_qs ? page : item == u"other"_qs ? other : item);

    // The events hold only a pointer to the data, so it must live until the drop has been handled.
    const std::unique_ptr<QMimeData> data(files(paths));
    QVERIFY(dragAndDrop(targetIn(*w, target), data.get()));
    // The file has a bare \n between its lines; the pane gives its text back with \r\n.
    QCOMPARE(w->reSource->text(), u"<a href=1>one</a>\r\n<p>two</p>"_qs);
    QCOMPARE(w->reDest->text(), u"kept"_qs);
    QVERIFY(f.dialogs.errorTexts().isEmpty());
    QVERIFY(f.dialogs.fileDialogs().isEmpty());
    QCOMPARE(storedLastOpen(), QString()); // as for the command-line file
}

void TestDrop::failedOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << u"gone.html"_qs;
    QTest::newRow("folder") << u"folder"_qs;
}

void TestDrop::failedOpen()
{
    QFETCH(QString, name);
    MainWindowFixture f;
    QVERIFY(QDir().mkpath(f.path(u"folder"_qs)));
    auto w = f.show();
    w->reSource->setText(u"before"_qs);

    const std::unique_ptr<QMimeData> data(files({f.path(name)}));
    // The drop counts as taken even though the open fails: a local file is accepted by its URL,
    // and whether it can be read shows only afterwards.
    QVERIFY(dragAndDrop(w->reSource->viewport(), data.get()));
    // Open Source's own error, and the pane as it was.
    QCOMPARE(f.dialogs.errorTexts(), QStringList{u"Cannot open file %1."_qs.arg(f.path(name))});
    QCOMPARE(w->reSource->text(), u"before"_qs);
    QCOMPARE(storedLastOpen(), QString());
}

void TestDrop::textStaysText_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("withWebLink");
    QTest::newRow("text on the output pane") << u"output"_qs << false;
    QTest::newRow("text on the source pane") << u"source"_qs << false;
    QTest::newRow("web link on the output pane") << u"output"_qs << true;
}

void TestDrop::textStaysText()
{
    QFETCH(QString, target);
    QFETCH(bool, withWebLink);
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText(u"src"_qs);
    w->reDest->setText(u"out"_qs);
    tk::RichEdit *pane = target == u"source"_qs ? w->reSource : w->reDest;
    const QString before = pane->text();

    std::unique_ptr<QMimeData> data(text(u"<b>dragged</b>"_qs));
    // Now the data has both a text and a URL. None of its URLs is a local file, so the text must
    // go in and nothing may be opened.
    if (withWebLink)
        data->setUrls({QUrl(u"https://www.quorvane.example.com/"_qs)});
    QVERIFY(dragAndDrop(targetIn(*w, target), data.get()));
    QVERIFY2(pane->text().contains(u"<b>dragged</b>"_qs), qPrintable(pane->text()));
    // The dragged text has 3 + 7 + 4 = 14 characters, so "src" grows from 3 to 17: inserted once,
    // nothing replaced and no line break added.
    QCOMPARE(pane->text().size(), before.size() + 14);
    QVERIFY(f.dialogs.errorTexts().isEmpty());

    // Dragged text has nowhere to go outside the panes.
    const std::unique_ptr<QMimeData> more(text(u"x"_qs));
    // The same place takes a file, so the refusal depends on what is dragged and not on the status
    // bar.
    QVERIFY(!dragAndDrop(w->pnlStatus, more.get()));
}

QTEST_MAIN(TestDrop)
#include "test_drop.moc"
