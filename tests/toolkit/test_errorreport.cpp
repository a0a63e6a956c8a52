/*
 * Checks how errors, messages, file dialogs and modal forms reach the user, without anyone at the
 * screen. A ScriptedDialogs object makes itself the current Dialogs for as long as it lives,
 * records what is shown and supplies the queued answers. Each test that shows something therefore
 * creates one first, queues its answers, runs the code and then reads the record. Exceptions are
 * followed along three routes: a direct reportError call, a guarded handler, and an event handler
 * with no guard at all.
 */
#include "core/error.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/errorreport.h"
#include "toolkit/scripteddialogs.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

using namespace tk;

namespace {

// Throws from a virtual event handler, which no slot wrapper can catch.
class Throwing : public QWidget {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Counted before the throw, so a key that fails is counted too.
        ++keys;
        if (event->key() == Qt::Key_X)
            throw pelmora::Error("Cannot open file x.html");
    }
};

// A form with an OK and a Cancel button.
class Form : public QDialog {
public:
    // Parented to the form, which deletes both buttons with itself.
    QPushButton *ok = new QPushButton("OK", this);
    QPushButton *cancel = new QPushButton("Cancel", this);
    Form()
    {
        // The scripted dialogs record a modal form by this title.
        setWindowTitle("Form");
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(ok);
        layout->addWidget(cancel);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
};

} // namespace

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reportText_data();
    void reportText();
    void guardedHandlerStopsAndProgramGoesOn();
    void guardedPassesArguments();
    void eventHandlerBackstop();
    void messagesOfAKind();
    void fileDialogsAnsweredAndRecorded();
    void modalForms();
    void parseFilters_data();
    void parseFilters();
    void scriptedDialogsUninstall();
};

// Runs once before the other tests; error reports carry this title, while information and warning
// boxes are titled by their kind.
void TestErrorReport::initTestCase()
{
    setApplicationTitle("Pelmora");
}

void TestErrorReport::reportText_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("report");
    // The report ends in a full stop that the exception's text lacks: "y.txt" becomes "y.txt."
    QTest::newRow("program's error") << true << "Cannot create file /x/y.txt.";
    QTest::newRow("other exception") << false << "Failed to Save Stream.";
}

void TestErrorReport::reportText()
{
    QFETCH(bool, own);
    QFETCH(QString, report);
    // Has to exist before reportError is called, since only messages shown during its life are
    // recorded.
    ScriptedDialogs dialogs;
    if (own)
        reportError(pelmora::Error("Cannot create file /x/y.txt"));
    else
        reportError(std::runtime_error("Failed to Save Stream"));
    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(dialogs.messages().at(0).kind, MessageKind::Error);
    QCOMPARE(dialogs.messages().at(0).title, QString("Pelmora"));
    QCOMPARE(dialogs.messages().at(0).text, report);
}

void TestErrorReport::guardedHandlerStopsAndProgramGoesOn()
{
    ScriptedDialogs dialogs;
    QPushButton button;
    QStringList steps;
    // The throw leaves the handler at once, so "after" is not reached. The second click gives a
    // second "before", which shows that the connection survives a failure.
    connect(&button, &QPushButton::clicked, this, guarded([&] {
                steps << "before";
                throw pelmora::Error("Cannot open file a.html");
                steps << "after";
            }));
    button.click();
    button.click();
    QCOMPARE(steps, QStringList({"before", "before"}));
    QCOMPARE(dialogs.errorTexts(), QStringList({"Cannot open file a.html.", "Cannot open file a.html."}));
    QVERIFY(runGuarded([] {}));
    // runGuarded tells by its result whether the function finished. An int is no std::exception,
    // yet it is stopped and reported too, as the third error.
    QVERIFY(!runGuarded([] { throw 42; }));
    QCOMPARE(dialogs.errorTexts().size(), 3);
}

// One signal drives two guarded handlers: the first receives the value, the second takes no
// parameters and the signal's argument is dropped. The box starts at 0, so setting 7 is a single
// change.
void TestErrorReport::guardedPassesArguments()
{
    QSpinBox box;
    int seen = -1, calls = 0;
    connect(&box, &QSpinBox::valueChanged, this, guarded([&](int v) { seen = v; }));
    connect(&box, &QSpinBox::valueChanged, this, guarded([&] { ++calls; }));
    box.setValue(7);
    QCOMPARE(seen, 7);
    QCOMPARE(calls, 1);
}

void TestErrorReport::eventHandlerBackstop()
{
    ScriptedDialogs dialogs;
    Throwing w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The first key throws and the second does not. Two counted keys and one report mean that the
    // error was caught outside the widget and later events still arrive.
    QTest::keyClick(&w, Qt::Key_X);
    QTest::keyClick(&w, Qt::Key_A);
    QCOMPARE(w.keys, 2);
    QCOMPARE(dialogs.errorTexts(), QStringList({"Cannot open file x.html."}));
}

void TestErrorReport::messagesOfAKind()
{
    ScriptedDialogs dialogs;
    information("Under Construction");
    warning("An error occurred, possibly due to a broken tag");
    QCOMPARE(dialogs.messages().size(), 2);
    QCOMPARE(dialogs.messages().at(0).kind, MessageKind::Information);
    QCOMPARE(dialogs.messages().at(0).title, QString("Information"));
    QCOMPARE(dialogs.messages().at(1).title, QString("Warning"));
    QCOMPARE(dialogs.messageTexts(),
             QStringList({"Under Construction", "An error occurred, possibly due to a broken tag"}));
    // errorTexts picks out the error kind alone, whereas messageTexts lists every kind in the
    // order shown.
    QVERIFY(dialogs.errorTexts().isEmpty());
}

void TestErrorReport::fileDialogsAnsweredAndRecorded()
{
    ScriptedDialogs dialogs;
    // Answers are used up in the order queued: the first dialog gets the path, the second is
    // cancelled, and the third finds the queue empty. All three requests are recorded whatever the
    // answer.
    dialogs.answerFile("/tmp/page.html");
    dialogs.cancelFile();
    FileDialogRequest open{"Source File", "\\", tk::parseFilters("HTML files|*.html|All Files|*.*"),
                           "*.html"};
    QCOMPARE(openFileDialog(open), QString("/tmp/page.html"));
    FileDialogRequest save{"Save Output", "/tmp/out", {}, {}};
    QCOMPARE(saveFileDialog(save), QString()); // cancelled
    QCOMPARE(openFileDialog(open), QString());  // nothing queued: cancelled
    QCOMPARE(dialogs.fileDialogs().size(), 3);
    QCOMPARE(dialogs.fileDialogs().at(0).kind, FileDialogKind::Open);
    QCOMPARE(dialogs.fileDialogs().at(0).request.initialFolder, QString("\\"));
    QCOMPARE(dialogs.fileDialogs().at(0).request.filters.size(), 2);
    QCOMPARE(dialogs.fileDialogs().at(1).kind, FileDialogKind::Save);
    QCOMPARE(dialogs.fileDialogs().at(1).request.initialFolder, QString("/tmp/out"));
}

void TestErrorReport::modalForms()
{
    ScriptedDialogs dialogs;
    {
        Form form;
        // Queued before execModal, because that call returns only when the form has closed. A
        // QVERIFY that fails in here leaves the lambda, not the test.
        dialogs.onModal([](QDialog *d) {
            QVERIFY(d->isVisible());
            static_cast<Form *>(d)->ok->click();
        });
        QCOMPARE(execModal(&form), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
    }
    {
        Form form;
        dialogs.onModal([](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
        QCOMPARE(execModal(&form), int(QDialog::Rejected));
    }
    {
        Form form;
        // Closing a visible QDialog rejects it, so the result is the same as for Cancel or Escape.
        dialogs.onModal([](QDialog *d) { d->close(); });
        QCOMPARE(execModal(&form), int(QDialog::Rejected));
    }
    {
        Form form; // no script: rejected, not left hanging
        QCOMPARE(execModal(&form), int(QDialog::Rejected));
        QVERIFY(!form.isVisible());
    }
    // The form without a script is recorded as well, and the three scripts were each used once.
    QCOMPARE(dialogs.modalForms(), QStringList({"Form", "Form", "Form", "Form"}));
    QCOMPARE(dialogs.pendingModalScripts(), 0);
}

void TestErrorReport::parseFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("flat");
    QTest::newRow("open")
        << "HTML files|*.html;*.htm;*.shtml;*.css|Text Files|*.txt;*.text|All Files|*.*"
        << QStringList{"HTML files", "*.html;*.htm;*.shtml;*.css", "Text Files", "*.txt;*.text",
                       "All Files", "*.*"};
    QTest::newRow("save") << "HyperText|*.html|Text|*.txt"
                          << QStringList{"HyperText", "*.html", "Text", "*.txt"};
    QTest::newRow("empty") << "" << QStringList{};
    // A name with no bar after it still makes one filter.
    QTest::newRow("odd name") << "All" << QStringList{"All", ""};
}

void TestErrorReport::parseFilters()
{
    QFETCH(QString, text);
    QFETCH(QStringList, flat);
    QStringList got;
    // The tk:: is needed: inside this class the plain name would find the test slot. Names and
    // patterns are put back into one alternating list, so a row can be compared in one go; the
    // semicolons within a pattern stay as they are.
    for (const FileFilter &f : tk::parseFilters(text))
        got << f.name << f.patterns;
    QCOMPARE(got, flat);
}

// Each object puts back the one it replaced, so they must go in the reverse order of their
// creation, as nested scopes ensure.
void TestErrorReport::scriptedDialogsUninstall()
{
    Dialogs *before = &Dialogs::current();
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            QCOMPARE(&Dialogs::current(), static_cast<Dialogs *>(&inner));
        }
        QCOMPARE(&Dialogs::current(), static_cast<Dialogs *>(&outer));
    }
    QCOMPARE(&Dialogs::current(), before);
}

int main(int argc, char **argv)
{
    // Written out instead of QTEST_MAIN, which would create a plain QApplication and not this
    // class.
    tk::Application app(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_errorreport.moc"
