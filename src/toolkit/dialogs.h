#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QDialog;

namespace tk {

// The kinds of message box; the title is the kind's name.
enum class MessageKind { Information, Warning, Error };
QString messageTitle(MessageKind kind); // "Information", "Warning", "Error"

// One entry of a file dialog's filter list.
struct FileFilter {
    QString name;     // "HTML files"
    QString patterns; // "*.html;*.htm"
    bool operator==(const FileFilter &other) const
    {
        return name == other.name && patterns == other.patterns;
    }
};

// "Name|pattern|Name|pattern" as forms store it; a trailing odd name gets
// an empty pattern.
QList<FileFilter> parseFilters(const QString &filterText);

// What a file dialog is shown with.
struct FileDialogRequest {
    QString title;
    QString initialFolder;    // as given; "\" means the root of the current drive
    QList<FileFilter> filters; // the first is selected
    QString fileName;          // initial file name (may be a wildcard pattern)
};

enum class FileDialogKind { Open, Save };

// The one seam through which the toolkit shows anything modal: message boxes,
// the error report, the file dialogs and forms shown modally. The default
// shows Qt's boxes and dialogs; tests install ScriptedDialogs.
class Dialogs {
public:
    virtual ~Dialogs();

    // A message box of `kind`: title messageTitle(kind), its icon, one "OK"
    // button that is default and escape. Returns when it is closed.
    virtual void message(MessageKind kind, const QString &text) = 0;
    // The standard error report: title, error icon, `text`, one OK button.
    virtual void errorReport(const QString &title, const QString &text) = 0;
    // Open dialog: the file and its folder must exist. Returns the chosen
    // path, or an empty string when cancelled.
    virtual QString openFile(const FileDialogRequest &request) = 0;
    // Save dialog: no default extension, no question before replacing a file.
    virtual QString saveFile(const FileDialogRequest &request) = 0;
    // Shows `dialog` modally and returns its result (QDialog::exec()).
    virtual int execModal(QDialog *dialog) = 0;

    // The installed implementation, or the default one.
    static Dialogs &current();
    // Installs `dialogs` (not owned; nullptr restores the default) and
    // returns the one installed before.
    static Dialogs *install(Dialogs *dialogs);
};

// Shortcuts through Dialogs::current().
void showMessage(MessageKind kind, const QString &text);
inline void information(const QString &text) { showMessage(MessageKind::Information, text); }
inline void warning(const QString &text) { showMessage(MessageKind::Warning, text); }
QString openFileDialog(const FileDialogRequest &request);
QString saveFileDialog(const FileDialogRequest &request);
int execModal(QDialog *dialog);

// The default: Qt's message boxes, file dialogs and QDialog::exec().
class QtDialogs : public Dialogs {
public:
    void message(MessageKind kind, const QString &text) override;
    void errorReport(const QString &title, const QString &text) override;
    QString openFile(const FileDialogRequest &request) override;
    QString saveFile(const FileDialogRequest &request) override;
    int execModal(QDialog *dialog) override;
};

} // namespace tk
