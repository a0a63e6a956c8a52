// The boxes and file dialogs as the program shows them (tk::QtDialogs).

#include "toolkit/dialogs.h"
#include "toolkit/errorreport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace tk;

namespace {

// Runs `script` on the modal window once it is shown, then closes it.
void whenModal(std::function<void(QWidget *)> script)
{
    // Must be started before the call that opens the dialog, since that call blocks; the timer
    // then fires inside the dialog's own event loop. The caller's locals are still alive at that
    // point, so scripts may capture them by reference.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, script] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the script runs, because scripts that wait process events and the timer
        // would otherwise start them again. Deletion is put off, as this is the timer's own
        // handler.
        poll->stop();
        poll->deleteLater();
        script(modal);
        // The script may have confirmed the dialog already. If it did not, or a failed check left
        // it early, closing here lets the blocked call return.
        if (QApplication::activeModalWidget() == modal)
            modal->close();
    });
    poll->start(10);
}

QStringList listed(const QFileDialog *dialog)
{
    // Qt gives this name to the list in its own file dialog; a native dialog has no such child.
    // Rows are counted below the view's root index, which stands for the folder shown.
    const auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    // Sorted so that the comparison does not depend on the order in the view.
    names.sort();
    return names;
}

FileDialogRequest openRequest(const QString &folder)
{
    FileDialogRequest request;
    request.title = QStringLiteral("Source File");
    request.initialFolder = folder;
    request.filters = parseFilters(QStringLiteral("HTML files|*.html;*.htm;*.shtml;*.css|Text Files|*.txt;*.text|All Files|*"));
    // The same patterns as the first filter, placed where a file name would normally stand.
    request.fileName = QStringLiteral("*.html;*.htm;*.shtml;*.css");
    return request;
}

} // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void titles_data();
    void titles();
    void openDialogShowsItsPattern();
    void saveDialogStartsEmpty();
    void saveDialogKeepsTheTypedName_data();
    void saveDialogKeepsTheTypedName();

private:
    // One folder for all tests, removed together with the test object.
    QTemporaryDir m_dir;
};

void TestQtDialogs::initTestCase()
{
    setApplicationTitle(QStringLiteral("Pelmora"));
    // Three of these match the HTML filter and notes.txt does not, so a list shows which filter is
    // in force. Opening for writing is enough to create the file.
    for (const char *name : {"page.html", "style.css", "notes.txt", "old.htm"}) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void TestQtDialogs::titles_data()
{
    QTest::addColumn<int>("kind"); // -1: the error report
    QTest::addColumn<QString>("title");
    QTest::newRow("information") << int(MessageKind::Information) << "Information";
    QTest::newRow("warning") << int(MessageKind::Warning) << "Warning";
    QTest::newRow("error report") << -1 << "Pelmora";
}

// Each title exactly as given. Qt's platforms append the application's
// display name, where one is set, to every window title that does not end
// with it; the application's title is kept apart from it.
void TestQtDialogs::titles()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(), QStringLiteral("Pelmora"));
    // Qt returns the application name when no display name is set, so equality shows that setting
    // the title left the display name alone.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());

    QString shown;
    QMessageBox::StandardButtons buttons;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // Copied out here because the box need not outlive the call that shows it.
        shown = box->windowTitle();
        buttons = box->standardButtons();
        // The QWindow behind the box holds a title of its own, so it is compared as well as the
        // widget's.
        QCOMPARE(box->windowHandle()->title(), title);
    });
    QtDialogs dialogs;
    // -1 is no MessageKind and selects the other call before any cast is made.
    if (kind < 0)
        dialogs.errorReport(applicationTitle(), QStringLiteral("Cannot open file x."));
    else
        dialogs.message(MessageKind(kind), QStringLiteral("Under Construction"));
    QCOMPARE(shown, title);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The pattern stands in the file-name box; confirmed, it filters the list
// instead of being taken for a missing file.
void TestQtDialogs::openDialogShowsItsPattern()
{
    const QString chosen = m_dir.filePath(QStringLiteral("notes.txt"));
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Source File"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("*.html;*.htm;*.shtml;*.css"));
        QCOMPARE(dialog->nameFilters(),
                 QStringList({"HTML files (*.html *.htm *.shtml *.css)", "Text Files (*.txt *.text)",
                              "All Files (*)"}));
        QCOMPARE(dialog->selectedNameFilter(), dialog->nameFilters().first());
        // Retried until it matches, since the dialog's file model reads the folder in the
        // background.
        QTRY_COMPARE(listed(dialog), QStringList({"old.htm", "page.html", "style.css"}));

        // Mixes patterns from two filters, with a space after the semicolon, so the resulting list
        // matches none of the offered filters: page.html and old.htm go, notes.txt comes in.
        name->setText(QStringLiteral("*.txt; *.css"));
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QTRY_COMPARE(listed(dialog), QStringList({"notes.txt", "style.css"}));
        QCOMPARE(QApplication::activeModalWidget(), dialog); // no box about a missing file

        name->setText(QStringLiteral("notes.txt"));
        // This time the name is a real file, so Return accepts the dialog and openFile gives its
        // full path, in the platform's separators.
        QTest::keyClick(name, Qt::Key_Return);
    });
    QCOMPARE(QtDialogs().openFile(openRequest(m_dir.path())), QDir::toNativeSeparators(chosen));
}

void TestQtDialogs::saveDialogStartsEmpty()
{
    // The script only looks. whenModal then closes the dialog, which counts as cancelling and
    // makes saveFile return an empty string.
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Output"));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(), QString());
    });
    FileDialogRequest request;
    request.title = QStringLiteral("Save Output");
    request.initialFolder = m_dir.path();
    request.filters = parseFilters(QStringLiteral("HyperText|*.html|Text|*.txt"));
    QCOMPARE(QtDialogs().saveFile(request), QString());
}

void TestQtDialogs::saveDialogKeepsTheTypedName_data()
{
    QTest::addColumn<QString>("typed");
    // An index into the two filters of the request below: 0 is HyperText, 1 is Text.
    QTest::addColumn<int>("filter");
    QTest::newRow("no extension") << "Ausgabe3" << 0;
    QTest::newRow("another filter's extension") << "x.txt" << 0;
    QTest::newRow("an extension of no filter") << "notes.md" << 1;
    QTest::newRow("the filter's extension") << "page.html" << 0;
    // Created in initTestCase. A question about overwriting would block the Return key in the
    // script with nobody to answer it.
    QTest::newRow("the file exists") << "old.htm" << 0;
}

// Whatever filter is chosen, the name is saved as typed: no extension is
// added, and an existing file is taken without a question.
void TestQtDialogs::saveDialogKeepsTheTypedName()
{
    QFETCH(QString, typed);
    QFETCH(int, filter);
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        // The lookups by object name below work only on Qt's own dialog.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        auto *filters = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(filters);
        filters->setCurrentIndex(filter);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // Typed key by key into a box that starts empty, so the text is exactly the row's name.
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    FileDialogRequest request;
    request.title = QStringLiteral("Save Output");
    request.initialFolder = m_dir.path();
    request.filters = parseFilters(QStringLiteral("HyperText|*.html|Text|*.txt"));
    QCOMPARE(QtDialogs().saveFile(request), QDir::toNativeSeparators(m_dir.filePath(typed)));
}

// Widgets and modal loops need a QApplication, which this macro creates.
QTEST_MAIN(TestQtDialogs)
#include "test_qtdialogs.moc"
