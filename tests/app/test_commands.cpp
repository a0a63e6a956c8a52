/*
 * Drives the main window through its buttons, menus, shortcuts and mouse presses, then compares
 * panes, settings, status line and saved bytes with fixed expectations. Each test builds its own
 * MainWindowFixture, which gives it a window, paths for its files and scripted dialogs. A dialog's
 * answer has to be queued before the click that opens the dialog, because the dialog runs inside
 * that click; its request is read from the records afterwards. Tests with a _data partner run once
 * per row. The clipboard belongs to the whole process, so the tests that paste or compare it set
 * it first.
 */
#include "support_mainwindow.h"

#include "support/otheruser.h"

#include "app/statusbar.h"
#include "core/settings.h"
#include "toolkit/cursors.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QtTest>

#include <climits>

namespace {

// The settings section that holds LastOpen and LastSave, the two values these tests seed and read
// back.
const QString Mru = QStringLiteral("MRU");
// Handed to readString as the default, so a value that was never written can be told from one
// stored as an empty string.
const QString NotStored = QStringLiteral("<not stored>");
// A single backslash, expected as a dialog's starting folder while no folder has been stored.
const QString Root = QStringLiteral("\\");

// Makes a store for this one read, so a test can call it after each command without keeping a
// store of its own open beside the window's.
QString stored(const QString &name)
{
    const pelmora::SettingsStore store;
    return store.readString(Mru, name, NotStored);
}

// Seeds a value before the window is made. The callers build the fixture first, then store, then
// show the window.
void store(const QString &name, const QString &value)
{
    pelmora::SettingsStore settings;
    settings.writeString(Mru, name, value);
}

// Reads without text mode, so CR LF pairs reach the comparison as they stand in the file on
// Windows too. A file that cannot be opened gives a marker text, which keeps it apart from an
// empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

QByteArray settingsBytes(const MainWindowFixture &f)
{
    return QFile::exists(f.settingsPath()) ? fileBytes(f.settingsPath()) : QByteArray("<none>");
}

// Null when no widget has the focus; focusPane and editMenusFollowFocus both check for that.
QWidget *focused()
{
    return QApplication::focusWidget();
}

// "source", "dest" or "none" (the window active, neither pane focused).
void focusPane(TfrmMain &w, const QString &pane)
{
    // Any word other than the two pane names ends in the last branch. Clearing the focus of the
    // current widget leaves the window itself active, and if nothing has the focus there is
    // nothing to clear.
    if (pane == QLatin1String("source"))
        w.reSource->setFocus();
    else if (pane == QLatin1String("dest"))
        w.reDest->setFocus();
    else if (QWidget *current = focused())
        current->clearFocus();
}

// Every name but "source" gives the output pane, so callers pass a pane name here and not the
// "none" that focusPane accepts.
tk::RichEdit *paneNamed(TfrmMain &w, const QString &pane)
{
    return pane == QLatin1String("source") ? w.reSource : w.reDest;
}

// Every byte from 0x80 up, the five that Windows-1252 leaves undefined included.
QByteArray highBytes()
{
    QByteArray bytes;
    // The counter is an int because the loop ends at 0x100, which an 8-bit type cannot hold. It
    // yields 128 bytes, a number windows1252SnippetsKeepTheirBytes relies on when it splits them
    // in two.
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += char(b);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and uses a slot ending in _data
// as the row source of its namesake. The class has no fields, so nothing passes from one test to
// the next through the object.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void openLoadsAndRemembersFolder();
    void lineFeedsShowAsLineBreaks();
    void saveWritesOutputAndRemembersFolder();
    void windows1252SnippetsKeepTheirBytes();
    void saveEncoding_data();
    void saveEncoding();
    void initialFolder_data();
    void initialFolder();
    void openError_data();
    void openError();
    void saveFailureKeepsOldFile_data();
    void saveFailureKeepsOldFile();
    void targetPane_data();
    void targetPane();
    void mousePressFocusesPane_data();
    void mousePressFocusesPane();
    void shortcutMenuActsOnClickedPane();
    void editMenusFollowFocus_data();
    void editMenusFollowFocus();
    void saveOutputNeedsTwoCharacters_data();
    void saveOutputNeedsTwoCharacters();
    void outputLimitGrows();
    void largePasteLandsWhole();
    void printIsUnderConstruction();
    void clearLeavesStatus();
};

// Open: the pane gets the file, the hourglass shows on the window only,
// LastOpen becomes the folder, and the next Open (also after a restart)
// starts there and offers the file again.
void TestCommands::openLoadsAndRemembersFolder()
{
    MainWindowFixture f;
    QVERIFY(QDir().mkpath(f.path("web/site")));
    const QString page = f.writeFile("web/site/page.html", "<p>one</p>\r\n<p>two</p>");
    const QString folder = f.path("web/site");
    {
        // The block ends the first window before the second is made from the same fixture. That
        // imitates a restart: the second window can know the folder only from what was stored.
        auto w = f.show();
        w->reDest->setText(QStringLiteral("output"));
        // Two entries are added at each textChanged: the window's cursor, then the screen's. The
        // signal arrives in the middle of the click, where the hourglass can be seen; after the
        // click the default is back. The comparison with exactly two entries also shows that the
        // text changed once.
        QList<tk::Cursor> during;
        connect(w->reSource, &tk::RichEdit::textChanged, this, [&] {
            during << tk::cursor(w.get()) << tk::screenCursor();
        });

        // Queued first, since click() returns only after the dialog has been answered and the file
        // loaded.
        f.dialogs.answerFile(page);
        w->btnOpen->click();
        QCOMPARE(w->reSource->text(), QStringLiteral("<p>one</p>\r\n<p>two</p>"));
        QCOMPARE(during, (QList<tk::Cursor>{tk::crHourGlass, tk::crDefault}));
        QCOMPARE(tk::cursor(w.get()), tk::crDefault);
        QCOMPARE(stored("LastOpen"), folder);
        // Open and Save remember their folders separately, so opening must leave LastSave
        // unwritten.
        QCOMPARE(stored("LastSave"), NotStored);
        QCOMPARE(w->reDest->text(), QStringLiteral("output"));
        QCOMPARE(w->pnlStatus->simpleText(), QStringLiteral("Ready"));
        QVERIFY(f.dialogs.messages().isEmpty());

        // The size is checked before at(0), which must not be called on an empty list; a failed
        // QCOMPARE leaves the test at once.
        QCOMPARE(f.dialogs.fileDialogs().size(), 1);
        const tk::FileDialogRequest first = f.dialogs.fileDialogs().at(0).request;
        QCOMPARE(f.dialogs.fileDialogs().at(0).kind, tk::FileDialogKind::Open);
        QCOMPARE(first.title, QStringLiteral("Source File"));
        QCOMPARE(first.initialFolder, Root);
        QCOMPARE(first.fileName, QStringLiteral("*.html;*.htm;*.shtml;*.css"));
        const QList<tk::FileFilter> filters = {{"HTML files", "*.html;*.htm;*.shtml;*.css"},
                                               {"Text Files", "*.txt;*.text"},
                                               {"All Files", "*"}};
        QCOMPARE(first.filters, filters);

        // No answer is queued, so the dialog counts as cancelled, yet its request is still
        // recorded, at index 1.
        w->fileOpen->trigger(); // cancelled
        const tk::FileDialogRequest second = f.dialogs.fileDialogs().at(1).request;
        QCOMPARE(second.initialFolder, folder);
        QCOMPARE(second.fileName, page);
    }
    // Empties the records so that the restarted window's request stands at index 0.
    f.dialogs.clearRecords();
    auto restarted = f.show();
    QCOMPARE(restarted->reSource->text(), QString());
    restarted->btnOpen->click();
    QCOMPARE(f.dialogs.fileDialogs().size(), 1);
    QCOMPARE(f.dialogs.fileDialogs().at(0).request.initialFolder, folder);
}

// Loads the CR LF file first as the reference and then the LF file into the same pane, and expects
// equal text and line count. The comparison with the literal rules out both loads being wrong in
// the same way. The double break in the middle covers an empty line.
void TestCommands::lineFeedsShowAsLineBreaks()
{
    MainWindowFixture f;
    const QString lf = f.writeFile("lf.txt", "one\ntwo\n\nthree\n");
    const QString crlf = f.writeFile("crlf.txt", "one\r\ntwo\r\n\r\nthree\r\n");
    auto w = f.show();
    f.dialogs.answerFile(crlf);
    w->btnOpen->click();
    const QString withCrLf = w->reSource->text();
    const int lines = w->reSource->lineCount();
    f.dialogs.answerFile(lf);
    w->btnOpen->click();
    QCOMPARE(w->reSource->text(), withCrLf);
    QCOMPARE(w->reSource->text(), QStringLiteral("one\r\ntwo\r\n\r\nthree\r\n"));
    QCOMPARE(w->reSource->lineCount(), lines);
}

// Save: CR LF breaks, an existing file replaced without a question, a name
// without an extension kept as it is, LastSave the folder.
void TestCommands::saveWritesOutputAndRemembersFolder()
{
    MainWindowFixture f;
    QVERIFY(QDir().mkpath(f.path("out")));
    // The old content has 29 bytes and the new output 22, so a save that wrote over the file
    // without shortening it would leave a tail behind.
    const QString target = f.writeFile("out/result", "an older and longer content\r\n");
    auto w = f.show();
    w->reSource->setText(QStringLiteral("source"));
    // Holds the three kinds of break: LF, CR LF and a lone CR. Each becomes one CR LF, with the
    // pair counted once, so "second\r\n\rthird" turns into "second", an empty line and "third".
    w->reDest->setText(QStringLiteral("first\nsecond\r\n\rthird"));

    f.dialogs.answerFile(target);
    w->btnSaveAs->click();
    QVERIFY(f.dialogs.messages().isEmpty());
    QCOMPARE(fileBytes(target), QByteArray("first\r\nsecond\r\n\r\nthird"));
    QVERIFY(!QFile::exists(target + ".html"));
    // One name in the folder means that the save left no second visible file beside the target.
    QCOMPARE(QDir(f.path("out")).entryList(QDir::Files), QStringList{"result"});
    QCOMPARE(stored("LastSave"), f.path("out"));
    QCOMPARE(stored("LastOpen"), NotStored);
    // The pane itself holds CR LF breaks, so its text equals the bytes written.
    QCOMPARE(w->reDest->text(), QStringLiteral("first\r\nsecond\r\n\r\nthird"));
    QCOMPARE(w->reSource->text(), QStringLiteral("source"));

    const tk::FileDialogRequest first = f.dialogs.fileDialogs().at(0).request;
    QCOMPARE(f.dialogs.fileDialogs().at(0).kind, tk::FileDialogKind::Save);
    QCOMPARE(first.title, QStringLiteral("Save Output"));
    QCOMPARE(first.initialFolder, Root);
    // Before the first save the dialog offers no name; after it the saved path is offered, as the
    // second request shows.
    QCOMPARE(first.fileName, QString());
    const QList<tk::FileFilter> filters = {{"HyperText", "*.html"}, {"Text", "*.txt"}};
    QCOMPARE(first.filters, filters);

    // Cancelled again for want of an answer; only the request it records matters here.
    w->fileSave->trigger(); // cancelled
    QCOMPARE(f.dialogs.fileDialogs().at(1).request.initialFolder, f.path("out"));
    QCOMPARE(f.dialogs.fileDialogs().at(1).request.fileName, target);
}

// Exported snippets of a Windows-1252 page are saved with the page's bytes.
void TestCommands::windows1252SnippetsKeepTheirBytes()
{
    MainWindowFixture f;
    // Cut in two halves below: left(64) is 0x80 to 0xBF and mid(64) is 0xC0 to 0xFF. Between them
    // the two anchors carry every high byte, so any byte lost on the way through load, export and
    // save shows up.
    const QByteArray high = highBytes();
    const QByteArray first = "<a href=\"caf\xE9.html\">" + high.left(64) + "</a>";
    const QByteArray second = "<A HREF=\"\x93x\x94\">" + high.mid(64) + "</A>";
    // The paragraphs around the anchors hold high bytes too, but lie outside the tags being
    // exported and must not appear in the output. The byte E9 followed by "<" is not valid UTF-8.
    const QString page = f.writeFile(
        "page.html", "<html><body>\n<p>caf\xE9</p>" + first + "\n<p>\x80</p>" + second + "</body></html>\n");
    const QString target = f.path("anchors.html");

    auto w = f.show();
    f.dialogs.answerFile(page);
    w->btnOpen->click();
    // Checked before the export, because the saved bytes can match only if the page was taken as
    // Windows-1252.
    QCOMPARE(w->reSource->encoding(), pelmora::TextEncoding::Windows1252);
    w->btnAnchors->click();
    QCOMPARE(w->pnlStatus->simpleText(), QStringLiteral("Exported: 2   Failed: 0"));
    f.dialogs.answerFile(target);
    w->btnSaveAs->click();
    QVERIFY(f.dialogs.messages().isEmpty());
    // Each snippet is followed by CR LF, and the second keeps its upper-case tag. Nothing from
    // between the two anchors is there.
    QCOMPARE(fileBytes(target), first + "\r\n" + second + "\r\n");
}

// The output is written in the encoding of the last source loaded; a
// character that encoding cannot hold makes it UTF-8 rather than a '?'.
void TestCommands::saveEncoding_data()
{
    // The source is raw bytes, since its encoding is what the row is about; the output is text,
    // and saved is again the exact bytes expected on disk.
    QTest::addColumn<QByteArray>("source"); // empty: no source loaded
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("saved");

    // Contains an e with acute accent and a euro sign. UTF-8 needs C3 A9 and E2 82 AC for them,
    // Windows-1252 the single bytes E9 and 80, so the saved bytes tell which encoding was used.
    // The LF must come out as CR LF in both.
    const QString accented = QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC\nx");
    QTest::newRow("no source: UTF-8") << QByteArray() << accented << QByteArray("caf\xC3\xA9 \xE2\x82\xAC\r\nx");
    QTest::newRow("UTF-8 source") << QByteArray("caf\xC3\xA9") << accented
                                  << QByteArray("caf\xC3\xA9 \xE2\x82\xAC\r\nx");
    QTest::newRow("Windows-1252 source") << QByteArray("caf\xE9") << accented << QByteArray("caf\xE9 \x80\r\nx");
    // The arrow U+2192 has no place in Windows-1252, so the whole output changes to UTF-8: the
    // accented letter is expected as C3 A9, not E9, and no mark is put in front.
    QTest::newRow("Windows-1252 source, arrow typed")
        << QByteArray("caf\xE9") << QString::fromUtf8("\xC3\xA9 \xE2\x86\x92") << QByteArray("\xC3\xA9 \xE2\x86\x92");
    // The length 4 is given because the literal contains a zero byte, where a plain C string would
    // end. The literal is split after FE since "a" is a hex digit and would be taken into the
    // escape.
    QTest::newRow("UTF-16 source: UTF-8") << QByteArray("\xFF\xFE" "a\0", 4) << accented
                                          << QByteArray("caf\xC3\xA9 \xE2\x82\xAC\r\nx");
    // The source's text saved again: a mark over invalid bytes is Windows-1252 text.
    QTest::newRow("UTF-8 mark over invalid bytes: the same bytes back")
        << QByteArray("\xEF\xBB\xBF" "caf\xE9") << QString::fromUtf8("\xC3\xAF\xC2\xBB\xC2\xBF" "caf\xC3\xA9")
        << QByteArray("\xEF\xBB\xBF" "caf\xE9");
    // A lone surrogate has no valid UTF-8 form, so the text is written as 16-bit units, low byte
    // first: the mark FF FE, then 78 00 for "x" and 00 D8 for U+D800, six bytes in all.
    QTest::newRow("lone surrogate: UTF-16LE with a mark")
        << QByteArray("\xFF\xFE" "a\0", 4) << QStringView(u"x\xD800").toString()
        << QByteArray("\xFF\xFE" "x\0\x00\xD8", 6);
    // Written once, a leading U+FEFF would be read back as the file's mark and vanish from the
    // text. So EF BB BF stands twice: first as the mark, then as the character.
    QTest::newRow("leading U+FEFF kept behind a mark") << QByteArray() << QStringView(u"\uFEFFx").toString()
                                                       << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx");
}

void TestCommands::saveEncoding()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, output);
    QFETCH(QByteArray, saved);
    MainWindowFixture f;
    auto w = f.create();
    // An empty source skips Open altogether, so the window still has the encoding it started with,
    // which the first row expects to be UTF-8.
    if (!source.isEmpty()) {
        f.dialogs.answerFile(f.writeFile("source.txt", source));
        w->btnOpen->click();
    }
    // Set by hand after the load: the encoding comes from the source, the text from the row, and
    // no export is involved.
    w->reDest->setText(output);
    f.dialogs.answerFile(f.path("out.txt"));
    w->btnSaveAs->click();
    QVERIFY(f.dialogs.messages().isEmpty());
    QCOMPARE(fileBytes(f.path("out.txt")), saved);
}

// The folder a dialog starts in, and a cancel that changes nothing.
void TestCommands::initialFolder_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("storedFolder"); // null: nothing stored
    QTest::addColumn<QString>("initial");

    // Makes eight rows, the same four cases for Open and for Save. A null string stands for
    // nothing stored and gives the root; an empty one is stored and must come back empty, not as
    // the root.
    for (bool save : {false, true}) {
        const char *kind = save ? "save" : "open";
        QTest::addRow("%s, nothing stored", kind) << save << QString() << Root;
        QTest::addRow("%s, empty value", kind) << save << QStringLiteral("") << QStringLiteral("");
        QTest::addRow("%s, a folder", kind) << save << QStringLiteral("/srv/www") << QStringLiteral("/srv/www");
        QTest::addRow("%s, the root", kind) << save << QStringLiteral("/") << QStringLiteral("/");
    }
}

void TestCommands::initialFolder()
{
    QFETCH(bool, save);
    QFETCH(QString, storedFolder);
    QFETCH(QString, initial);
    MainWindowFixture f;
    // Asks isNull() and not isEmpty(), because the "empty value" row has to be stored.
    if (!storedFolder.isNull())
        store(save ? "LastSave" : "LastOpen", storedFolder);
    // Taken after the seeding and before the window exists, so a write made while the window
    // starts would be noticed as well as one made by the cancelled dialog.
    const QByteArray settings = settingsBytes(f);

    auto w = f.show();
    w->reSource->setText(QStringLiteral("source"));
    w->reDest->setText(QStringLiteral("output"));
    f.dialogs.cancelFile();
    (save ? w->btnSaveAs : w->btnOpen)->click();

    QCOMPARE(f.dialogs.fileDialogs().size(), 1);
    QCOMPARE(f.dialogs.fileDialogs().at(0).request.initialFolder, initial);
    QVERIFY(f.dialogs.messages().isEmpty());
    // Compares the whole file, so even storing the same folder again in another form would count
    // as a change.
    QCOMPARE(settingsBytes(f), settings);
    QCOMPARE(w->reSource->text(), QStringLiteral("source"));
    QCOMPARE(w->reDest->text(), QStringLiteral("output"));
    QCOMPARE(tk::cursor(w.get()), tk::crDefault);
    // The dialog keeps its designed file name.
    QCOMPARE(w->OpenDlg.fileName, QStringLiteral("*.html;*.htm;*.shtml;*.css"));
    QCOMPARE(w->SaveDlg.fileName, QString());
}

void TestCommands::openError_data()
{
    // Names are relative to the fixture's folder. The test makes "folder" and "secret.html" in
    // every row and never "missing.html".
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << QStringLiteral("missing.html");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("no read permission") << QStringLiteral("secret.html");
}

// A file that cannot be read: the error report, the source pane and
// LastOpen as they were, the cursor back to the default.
void TestCommands::openError()
{
    QFETCH(QString, name);
    MainWindowFixture f;
    QVERIFY(QDir().mkpath(f.path("folder")));
    // A named object, so it lives until the test ends, past the attempt to open the file.
    const Unreadable secret(f.writeFile("secret.html", "<p>secret</p>"));
    const bool permissions = name == QLatin1String("secret.html");
    if (permissions && !testsupport::permissionsCanBeTried())
        QSKIP("permissions do not keep this user out, and there is no other user");
    // A folder that the test does not use, so a failed open that still stored its own folder would
    // be seen.
    store("LastOpen", QStringLiteral("/before"));

    auto w = f.show();
    w->reSource->setText(QStringLiteral("kept"));
    const QString path = f.path(name);
    f.dialogs.answerFile(path);
    // The click and its checks are put in one function so that they can run directly or as another
    // user. A failing QCOMPARE in it leaves only this function; the test then goes on, but is
    // already marked as failed.
    const auto open = [&] {
        w->btnOpen->click();
        QCOMPARE(f.dialogs.errorTexts(), QStringList{QStringLiteral("Cannot open file %1.").arg(path)});
        QCOMPARE(w->reSource->text(), QStringLiteral("kept"));
        QCOMPARE(stored("LastOpen"), QStringLiteral("/before"));
        QCOMPARE(tk::cursor(w.get()), tk::crDefault);
    };
    if (permissions) {
        // The settings' folder is handed over first, because the checks inside read LastOpen while
        // running as the other user.
        QVERIFY(testsupport::giveToOtherUser(QFileInfo(f.settingsPath()).path()));
        QVERIFY(testsupport::unprivileged(open)); // root reads through the permissions
    } else {
        open();
    }
}

void TestCommands::saveFailureKeepsOldFile_data()
{
    // The kind selects how the test prepares the target, and error.arg() later puts the chosen
    // path in place of %1. The last text has no %1, so no path is expected in it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // %1: the chosen path
    QTest::newRow("a folder") << "folder" << "Cannot create file %1.";
    QTest::newRow("under a regular file") << "under file" << "Cannot create file %1.";
    QTest::newRow("read-only") << "read-only" << "Cannot create file %1.";
    QTest::newRow("name too long") << "long name" << "Cannot create file %1.";
#ifdef Q_OS_UNIX // Windows has no full device
    // The device can be opened and refuses the data only when it is written, which is why this row
    // expects another message than the ones where the file cannot be created.
    QTest::newRow("disk full") << "full" << "Failed to Save Stream.";
#endif
}

// A failed save reports the error and leaves the old file and LastSave.
void TestCommands::saveFailureKeepsOldFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    MainWindowFixture f;
    const QByteArray old = "old content\r\n";
    QString target;    // chosen in the dialog
    QString oldFile;   // what must stay as it was
    // The chosen name is an existing folder. The old file inside it shows that the folder and its
    // contents survive the attempt.
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(f.path("out.html")));
        target = f.path("out.html");
        oldFile = f.writeFile("out.html/inside.txt", old);
    } else if (kind == QLatin1String("under file")) {
        QVERIFY(QDir().mkpath(f.path("sub")));
        oldFile = f.writeFile("sub/plain", old);
        // The path runs through a regular file, sub/plain/out.html, so there is no folder to
        // create the output in. The file in the way is the one that must stay unchanged.
        target = oldFile + "/out.html";
    } else if (kind == QLatin1String("read-only")) {
        if (!testsupport::permissionsCanBeTried())
            QSKIP("a read-only folder does not stop root, and there is no other user");
        QVERIFY(QDir().mkpath(f.path("ro")));
        // Here the old file is the target itself, so its content shows whether the failed save
        // touched it.
        oldFile = target = f.writeFile("ro/out.html", old);
#ifdef Q_OS_WIN
        // Windows keeps a read-only file from change, not a read-only folder
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
#else
        // Leaves reading and searching but takes away writing, so no entry can be created,
        // replaced or renamed in the folder.
        QVERIFY(QFile::setPermissions(f.path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
#endif
    } else if (kind == QLatin1String("long name")) {
        // 300 characters are more than the 255 that common file systems allow for one name. There
        // is no old file here, so oldFile stays empty and the checks on it are skipped.
        target = f.path(QString(300, QLatin1Char('n')));
    } else {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full here");
        target = QStringLiteral("/dev/full");
    }
    store("LastSave", QStringLiteral("/before"));

    auto w = f.show();
    w->reDest->setText(QStringLiteral("new output"));
    f.dialogs.answerFile(target);
    // Shared by the direct and the unprivileged run, like the function in openError.
    const auto save = [&] {
        w->btnSaveAs->click();
        QCOMPARE(f.dialogs.errorTexts(), QStringList{error.arg(target)});
        QCOMPARE(stored("LastSave"), QStringLiteral("/before"));
    };
    if (kind == QLatin1String("read-only")) {
        QVERIFY(testsupport::giveToOtherUser(QFileInfo(f.settingsPath()).path()));
        QVERIFY(testsupport::unprivileged(save)); // root writes through the permissions
        // Gives the write permission back once the attempt is over; without it the entries of the
        // folder could not be deleted.
        QFile::setPermissions(f.path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        save();
    }
    QCOMPARE(w->reDest->text(), QStringLiteral("new output"));
    // Hidden files are listed too, so a temporary file with a leading dot would also break the
    // comparison with the single expected name.
    if (!oldFile.isEmpty()) {
        QCOMPARE(fileBytes(oldFile), old);
        QCOMPARE(QDir(QFileInfo(oldFile).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(oldFile).fileName()}); // no temporary file left
    }
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(target).isDir());
}

// Cut, Copy, Paste and Select All act on the source pane only while it has
// the focus, otherwise on the output pane, which takes the focus; Clear
// Output always empties and focuses the output pane.
void TestCommands::targetPane_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("target");

    // Five commands with three focus states give fifteen rows. The target follows the focus for
    // four of them: source stays source, while output and neither both give the output pane. For
    // "clear" it is the output pane in each row.
    for (const char *command : {"cut", "copy", "paste", "select all", "clear"}) {
        // Compares the characters, since two pointers to equal literals need not be equal.
        const bool clear = qstrcmp(command, "clear") == 0;
        QTest::addRow("%s, focus in source", command) << command << "source" << (clear ? "dest" : "source");
        QTest::addRow("%s, focus in output", command) << command << "dest" << "dest";
        QTest::addRow("%s, focus in neither", command) << command << "none" << "dest";
    }
}

void TestCommands::targetPane()
{
    QFETCH(QString, command);
    QFETCH(QString, focus);
    QFETCH(QString, target);
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText(QStringLiteral("source text\r\nline two"));
    w->reDest->setText(QStringLiteral("output text"));
    w->reSource->setSelection(7, 4);  // "text"
    w->reDest->setSelection(0, 6);    // "output"
    // Counts as an export would leave them, to show that none of the five commands changes the
    // status line.
    w->pnlStatus->setSimpleText(QStringLiteral("Exported: 3   Failed: 1"));
    QApplication::clipboard()->setText(QStringLiteral("CLIP"));
    focusPane(*w, focus);

    tk::RichEdit *pane = paneNamed(*w, target);
    tk::RichEdit *other = pane == w->reSource ? w->reDest : w->reSource;
    // The state is recorded after the focus has been set, so whatever focusing does to a selection
    // is not put down to the command.
    const QString text = pane->text();
    const QString selected = pane->selectedText();
    const int start = pane->selStart();
    const QString otherText = other->text();
    const int otherStart = other->selStart();
    const int otherLength = other->selLength();

    if (command == QLatin1String("cut"))
        w->btnCut->click();
    else if (command == QLatin1String("copy"))
        w->btnCopy->click();
    else if (command == QLatin1String("paste"))
        w->btnPaste->click();
    else if (command == QLatin1String("select all"))
        w->editSelectAll->trigger();
    else
        w->btnClear->click();

    // The cast gives both sides of QCOMPARE the same type, which the macro needs.
    QCOMPARE(focused(), static_cast<QWidget *>(pane));
    QCOMPARE(other->text(), otherText);
    QCOMPARE(other->selStart(), otherStart);
    QCOMPARE(other->selLength(), otherLength);
    QCOMPARE(w->pnlStatus->simpleText(), QStringLiteral("Exported: 3   Failed: 1"));
    // The expected clipboard text. It stays "CLIP" unless the command is cut or copy, which
    // replace it with the selected text.
    QString clipboard = QStringLiteral("CLIP");
    if (command == QLatin1String("cut")) {
        // Works on a copy, as remove() changes the string it is called on. Cutting "text" at 7
        // from the source leaves "source " and the second line; cutting "output" at 0 from the
        // other pane leaves " text".
        QCOMPARE(pane->text(), QString(text).remove(start, selected.size()));
        clipboard = selected;
    } else if (command == QLatin1String("copy")) {
        QCOMPARE(pane->text(), text);
        clipboard = selected;
    } else if (command == QLatin1String("paste")) {
        QCOMPARE(pane->text(), QString(text).replace(start, selected.size(), QStringLiteral("CLIP")));
    } else if (command == QLatin1String("select all")) {
        QCOMPARE(pane->text(), text);
        QCOMPARE(pane->selStart(), 0);
        // The CR LF counts as two characters, so selecting everything in the source pane gives 11
        // + 2 + 8 = 21.
        QCOMPARE(pane->selLength(), text.size());
    } else {
        QCOMPARE(pane->text(), QString());
    }
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
}

void TestCommands::mousePressFocusesPane_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<Qt::MouseButton>("button");
    for (const char *pane : {"source", "dest"}) {
        QTest::addRow("%s, left", pane) << pane << Qt::LeftButton;
        QTest::addRow("%s, right", pane) << pane << Qt::RightButton;
        QTest::addRow("%s, middle", pane) << pane << Qt::MiddleButton;
    }
}

void TestCommands::mousePressFocusesPane()
{
    QFETCH(QString, pane);
    QFETCH(Qt::MouseButton, button);
    MainWindowFixture f;
    auto w = f.show();
    tk::RichEdit *clicked = paneNamed(*w, pane);
    // The focus starts in the other pane, and the next line confirms it, so only the press can
    // have brought it to the clicked one.
    focusPane(*w, clicked == w->reSource ? QStringLiteral("dest") : QStringLiteral("source"));
    QVERIFY(focused() != clicked);

    // Sent to the viewport, the child widget that covers the text area and receives the mouse
    // there. Only the press is sent, so focus and menu must both follow from it without a release.
    QTest::mousePress(clicked->viewport(), button, {}, QPoint(5, 5));
    QCOMPARE(focused(), static_cast<QWidget *>(clicked));
    QCOMPARE(w->menuPopUp->isVisible(), button == Qt::RightButton);
    // Hidden in every row, whether or not it opened; a popup left open would take the input meant
    // for other windows.
    w->menuPopUp->hide();
}

// A right click opens the shortcut menu on the pane clicked: Paste goes
// there, Clear Output empties the output pane and moves the focus to it.
void TestCommands::shortcutMenuActsOnClickedPane()
{
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText(QStringLiteral("source"));
    w->reDest->setText(QStringLiteral("output"));
    // Puts the caret behind the six letters of "source", so that "+clip" is pasted at the end.
    w->reSource->setSelection(6, 0);
    QApplication::clipboard()->setText(QStringLiteral("+clip"));
    // The output pane has the focus at first, so the text can reach the source pane only if the
    // right click moved the focus.
    w->reDest->setFocus();

    QTest::mousePress(w->reSource->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(w->menuPopUp->isVisible());
    QVERIFY(w->pPaste->isEnabled());
    w->menuPopUp->hide();
    // Set again because the press at (5, 5) may have moved the caret to the place clicked.
    w->reSource->setSelection(6, 0);
    w->pPaste->trigger();
    QCOMPARE(w->reSource->text(), QStringLiteral("source+clip"));
    QCOMPARE(w->reDest->text(), QStringLiteral("output"));

    // The same click as before, but Clear Output ignores the pane clicked: the source keeps its
    // text and loses the focus.
    QTest::mousePress(w->reSource->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(w->pClear->isEnabled());
    w->menuPopUp->hide();
    w->pClear->trigger();
    QCOMPARE(w->reDest->text(), QString());
    QCOMPARE(w->reSource->text(), QStringLiteral("source+clip"));
    QCOMPARE(focused(), static_cast<QWidget *>(w->reDest));
}

// The Edit menu's and the shortcut menu's four items are enabled exactly
// when a pane has the focus; Select All always is. Ctrl+R obeys the rule,
// the toolbar button does not.
void TestCommands::editMenusFollowFocus_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("source") << "source" << true;
    QTest::newRow("output") << "dest" << true;
    QTest::newRow("neither") << "none" << false;
}

void TestCommands::editMenusFollowFocus()
{
    QFETCH(QString, focus);
    QFETCH(bool, enabled);
    MainWindowFixture f;
    auto w = f.show();
    w->reSource->setText(QStringLiteral("source"));
    w->reDest->setText(QStringLiteral("output"));
    const QList<QAction *> ruled = {w->editCut, w->editCopy, w->editPaste, w->EditClear,
                                    w->pCut,    w->pCopy,    w->pPaste,    w->pClear};
    // Every item is first put in the opposite state, so the check passes only if opening the menu
    // really set it.
    for (QAction *item : ruled)
        item->setEnabled(!enabled);
    w->editSelectAll->setEnabled(true);
    w->pSelectAll->setEnabled(true);
    focusPane(*w, focus);

    // Opening a menu is what applies the rule. It is hidden at once, and the states it left are
    // read afterwards.
    w->mnuEdit->popup(QPoint(10, 10));
    w->mnuEdit->hide();
    w->menuPopUp->popup(QPoint(10, 10));
    w->menuPopUp->hide();
    for (QAction *item : ruled)
        QVERIFY2(item->isEnabled() == enabled, qPrintable(item->objectName()));
    QVERIFY(w->editSelectAll->isEnabled());
    QVERIFY(w->pSelectAll->isEnabled());

    // With neither pane focused the shortcut must do nothing, so "output" is still there.
    QTest::keySequence(w.get(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(w->reDest->text(), enabled ? QString() : QStringLiteral("output"));
    // The text and the focus are set up again, since Ctrl+R has emptied the pane in the enabled
    // rows and Clear Output moves the focus.
    w->reDest->setText(QStringLiteral("output"));
    focusPane(*w, focus);
    w->btnClear->click();
    QCOMPARE(w->reDest->text(), QString());
    QCOMPARE(w->reSource->text(), QStringLiteral("source"));

    // Worked from the keyboard, the menu bar holds the focus while its menus
    // are open: the rule still sees the pane it came from.
    focusPane(*w, focus);
    // Null in the "neither" row, where there is no widget for the focus to return to and the last
    // check is left out.
    QWidget *before = focused();
    for (QAction *item : ruled)
        item->setEnabled(!enabled);
    // Alt+F opens the File menu and the Right key moves on to Edit. Each step is waited for, as
    // the menus open while events are processed.
    QTest::keyClick(w.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(w->mnuFile->isVisible());
    QTest::keyClick(w->mnuFile, Qt::Key_Right);
    QTRY_VERIFY(w->mnuEdit->isVisible());
    for (QAction *item : {w->editCut, w->editCopy, w->editPaste, w->EditClear})
        QVERIFY2(item->isEnabled() == enabled, qPrintable(item->objectName()));
    // The first Escape closes the menu, the second leaves the menu bar, and then the focus can go
    // back to the pane.
    QTest::keyClick(w->mnuEdit, Qt::Key_Escape);
    QTest::keyClick(w->menuMain, Qt::Key_Escape);
    if (before)
        QTRY_COMPARE(focused(), before);
}

// Save Output is enabled from two characters of output on, a line break
// counting two; Ctrl+S obeys that, the toolbar button always saves.
void TestCommands::saveOutputNeedsTwoCharacters_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("one character") << QStringLiteral("x") << false << QByteArray("x");
    // The pane holds the break as CR LF, so a single "\n" already reaches the limit of two
    // characters and is saved as two bytes.
    QTest::newRow("one line break") << QStringLiteral("\n") << true << QByteArray("\r\n");
    QTest::newRow("two characters") << QStringLiteral("xy") << true << QByteArray("xy");
}

void TestCommands::saveOutputNeedsTwoCharacters()
{
    QFETCH(QString, output);
    QFETCH(bool, enabled);
    QFETCH(QByteArray, saved);
    MainWindowFixture f;
    auto w = f.show();
    w->reDest->setText(output);
    // Starts in the wrong state, so the right one can come only from opening the File menu.
    w->fileSave->setEnabled(!enabled);

    w->mnuFile->popup(QPoint(10, 10));
    w->mnuFile->hide();
    QCOMPARE(w->fileSave->isEnabled(), enabled);
    for (QAction *item : {w->fileOpen, w->filePrint, w->fileExit})
        QVERIFY(item->isEnabled());

    w->fileSave->setEnabled(!enabled); // Ctrl+S decides afresh
    // In the enabled rows the item has just been switched off and the shortcut must still open the
    // dialog; in the others it is on and must not. The dialog has no answer queued, so it is
    // cancelled and nothing is saved yet.
    QTest::keySequence(w.get(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(f.dialogs.fileDialogs().size(), enabled ? 1 : 0);

    const QString target = f.path("saved.txt");
    f.dialogs.answerFile(target);
    w->btnSaveAs->click();
    QVERIFY(f.dialogs.messages().isEmpty());
    // Even empty output must create a file, of zero bytes.
    QVERIFY(QFileInfo(target).isFile());
    QCOMPARE(fileBytes(target), saved);
}

// 0 at start, 30000 more at every request, never shrinking, stopping at
// the largest int.
void TestCommands::outputLimitGrows()
{
    MainWindowFixture f;
    auto w = f.create();
    QCOMPARE(w->reDest->maxLength(), 0);
    QCOMPARE(w->reSource->maxLength(), 0);
    // The limit goes 30000, 60000, 90000, 120000. The rectangle does not decide the step: further
    // down an empty one is sent as well.
    for (int n = 1; n <= 4; ++n) {
        emit w->reDest->requestResize(QRect(0, 0, 100, 100));
        QCOMPARE(w->reDest->maxLength(), n * 30000);
    }

    // Edits that change the needed height ask too; clearing takes nothing back.
    w->reDest->setText(QStringLiteral("one\ntwo\nthree"));
    // How many requests the new text causes is left open. The limit must only have passed 120000
    // and still be a multiple of 30000.
    const int grown = w->reDest->maxLength();
    QVERIFY(grown > 4 * 30000);
    QCOMPARE(grown % 30000, 0);
    w->btnClear->click();
    QVERIFY(w->reDest->maxLength() >= grown);
    QCOMPARE(w->reSource->maxLength(), 0);

    // Adding 30000 here would overflow an int, so the limit has to stop at INT_MAX, and one more
    // request must leave it there.
    w->reDest->setMaxLength(INT_MAX - 100);
    emit w->reDest->requestResize(QRect());
    QCOMPARE(w->reDest->maxLength(), INT_MAX);
    emit w->reDest->requestResize(QRect());
    QCOMPARE(w->reDest->maxLength(), INT_MAX);
}

// A limit far below the text does not cut a paste short.
void TestCommands::largePasteLandsWhole()
{
    MainWindowFixture f;
    auto w = f.show();
    // One request sets the limit to 30000, far below the 1048576 characters or more that are
    // pasted next.
    emit w->reDest->requestResize(QRect());
    QCOMPARE(w->reDest->maxLength(), 30000);
    QString big;
    // The loop runs on the length of the text; i only numbers the lines so that they differ and a
    // lost or swapped one would show.
    for (int i = 0; big.size() < 1024 * 1024; ++i)
        big += QStringLiteral("<a href=\"%1.html\">line %1</a>\n").arg(i);
    QApplication::clipboard()->setText(big);

    w->reDest->setFocus();
    w->btnPaste->click();
    // The pane turns each LF into CR LF, so the expected text is longer than the pasted one by one
    // character per line.
    const QString expected = QString(big).replace(u'\n', QStringLiteral("\r\n"));
    // The lengths are compared first and the texts only with QVERIFY, so a failure does not print
    // a megabyte of text.
    QCOMPARE(w->reDest->textLength(), int(expected.size()));
    QVERIFY(w->reDest->text() == expected);
    QVERIFY(w->reDest->maxLength() >= w->reDest->textLength());
}

void TestCommands::printIsUnderConstruction()
{
    MainWindowFixture f;
    auto w = f.show();
    w->reDest->setText(QStringLiteral("output"));
    w->btnPrint->click();
    QTest::keySequence(w.get(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // One message for the button and one for Ctrl+P. The count comes before the loop, which would
    // pass without checking anything on an empty list.
    QCOMPARE(f.dialogs.messages().size(), 2);
    for (const tk::ScriptedDialogs::Message &m : f.dialogs.messages()) {
        QCOMPARE(m.kind, tk::MessageKind::Information);
        QCOMPARE(m.title, QStringLiteral("Information"));
        QCOMPARE(m.text, QStringLiteral("Under Construction"));
    }
    QCOMPARE(w->reDest->text(), QStringLiteral("output"));
}

// Clear Output after an export: the counts stay on the status line.
void TestCommands::clearLeavesStatus()
{
    MainWindowFixture f;
    auto w = f.show();
    const QString page = QStringLiteral("<a href=\"1\">one</a>\r\n<a href=\"2\">two</a>");
    w->reSource->setText(page);
    w->reSource->setFocus();
    w->btnAnchors->click();
    // Each exported tag is followed by a break, so the output ends with a CR LF that the page does
    // not have.
    QCOMPARE(w->reDest->text(), QStringLiteral("<a href=\"1\">one</a>\r\n<a href=\"2\">two</a>\r\n"));
    const QString status = w->pnlStatus->simpleText();
    QCOMPARE(status, QStringLiteral("Exported: 2   Failed: 0"));
    // Recorded instead of written as a number, as only its staying the same across the clear
    // matters.
    const int gauge = w->pBar->value();

    w->btnClear->click();
    QCOMPARE(w->reDest->text(), QString());
    QCOMPARE(focused(), static_cast<QWidget *>(w->reDest));
    QCOMPARE(w->pnlStatus->simpleText(), status);
    QCOMPARE(w->pBar->value(), gauge);
    QCOMPARE(ExportedCount, 2);
    QCOMPARE(w->reSource->text(), page);
}

// Supplies main() with a QApplication and runs the slots. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestCommands)
#include "test_commands.moc"
