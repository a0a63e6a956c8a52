/*
 * Shows message boxes, file dialogs and modal forms through one replaceable object. The free
 * functions hand their arguments to Dialogs::current(), which is the installed object or else a
 * QtDialogs made on first use. QtDialogs builds its boxes in showBox() and both file dialogs in
 * runFileDialog(), which converts the request's filters and folder to Qt's forms and returns a
 * path with native separators.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>

namespace tk {

QString messageTitle(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information: return QStringLiteral("Information");
    case MessageKind::Warning: return QStringLiteral("Warning");
    case MessageKind::Error: return QStringLiteral("Error");
    }
    return {};
}

QList<FileFilter> parseFilters(const QString &filterText)
{
    QList<FileFilter> filters;
    if (filterText.isEmpty())
        return filters;
    const QStringList parts = filterText.split(QLatin1Char('|'));
    // Empty parts are kept by the split, so names and patterns stay paired. "Text|*.txt|All" gives
    // Text with *.txt, then All with an empty pattern, as i + 1 is past the end there.
    for (qsizetype i = 0; i < parts.size(); i += 2)
        filters.append({parts.at(i), i + 1 < parts.size() ? parts.at(i + 1) : QString()});
    return filters;
}

namespace {

Dialogs *installed = nullptr;

QWidget *dialogParent()
{
    // A modal form comes first, so that a box opened from it belongs to it and not to a window it
    // blocks. The result may be null, which gives a box without a parent.
    QWidget *w = QApplication::activeModalWidget();
    return w ? w : QApplication::activeWindow();
}

void showBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, dialogParent());
    box.setDefaultButton(QMessageBox::Ok);
    // Closing the box with Escape then counts as pressing its one button.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

// "HTML files (*.html *.htm)" for Qt's dialog.
QStringList qtFilters(const QList<FileFilter> &filters)
{
    QStringList out;
    for (const FileFilter &f : filters) {
        // The form's list is parted by semicolons and Qt's by spaces: "*.html; *.htm" is split,
        // trimmed and joined as "*.html *.htm".
        QStringList patterns = f.patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns)
            p = p.trimmed();
        out.append(QStringLiteral("%1 (%2)").arg(f.name, patterns.join(QLatin1Char(' '))));
    }
    return out;
}

// "\" means the root of the current drive.
QString startFolder(const QString &folder)
{
    if (folder.isEmpty())
        return {}; // no initial folder: the dialog chooses
    if (folder == QLatin1String("\\") || folder == QLatin1String("/")) {
        QDir dir = QDir::current();
        // cdUp() fails at the root, which ends the loop: from /home/docs it goes to /home, then to
        // /. On Windows this ends at the root of the current drive.
        while (dir.cdUp()) {
        }
        return dir.absolutePath();
    }
    return QDir::fromNativeSeparators(folder);
}

bool isPattern(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// As in the system's dialog, a pattern in the file-name box ("*.html;*.htm",
// the open dialog's first text) filters the list when it is confirmed,
// rather than being taken for a missing file.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // These are the inner widgets of Qt's own dialog, found by type and, for the box, by
        // object name. Where either is not found, the plain accept() runs.
        const auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *model = findChild<QFileSystemModel *>();
        if (!name || !model || !isPattern(name->text())) {
            QFileDialog::accept();
            return;
        }
        QStringList patterns = name->text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns)
            p = p.trimmed();
        // The base accept() is not called on this path, so the dialog stays open and shows the
        // filtered list.
        model->setNameFilters(patterns); // until another filter is chosen
    }
};

QString runFileDialog(const FileDialogRequest &request, QFileDialog::AcceptMode mode)
{
    FileDialog dialog(dialogParent(), request.title, startFolder(request.initialFolder));
    dialog.setAcceptMode(mode);
    // ExistingFile makes the open dialog insist on a file that is there; AnyFile lets the save
    // dialog take a new name.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(QString());
    // Qt's native save dialog on Windows takes the first filter's extension
    // as its default one and adds it to a name typed without it ("x.txt"
    // becomes "x.txt.html"); Qt's own dialog saves the name as typed.
    if (mode == QFileDialog::AcceptSave)
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList filters = qtFilters(request.filters);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName); // a pattern only shows in the box
    // Cancelling gives an empty string, the same as a dialog accepted without a file, so callers
    // have one case to test.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

} // namespace

Dialogs::~Dialogs() = default;

Dialogs &Dialogs::current()
{
    static QtDialogs standard;
    return installed ? *installed : standard;
}

Dialogs *Dialogs::install(Dialogs *dialogs)
{
    // The previous object is handed back so that a caller can put it back afterwards; neither is
    // deleted here.
    Dialogs *previous = installed;
    installed = dialogs;
    return previous;
}

void showMessage(MessageKind kind, const QString &text)
{
    Dialogs::current().message(kind, text);
}

QString openFileDialog(const FileDialogRequest &request)
{
    return Dialogs::current().openFile(request);
}

QString saveFileDialog(const FileDialogRequest &request)
{
    return Dialogs::current().saveFile(request);
}

int execModal(QDialog *dialog)
{
    return Dialogs::current().execModal(dialog);
}

void QtDialogs::message(MessageKind kind, const QString &text)
{
    const QMessageBox::Icon icon = kind == MessageKind::Information ? QMessageBox::Information
                                   : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                                    : QMessageBox::Critical;
    showBox(icon, messageTitle(kind), text);
}

void QtDialogs::errorReport(const QString &title, const QString &text)
{
    showBox(QMessageBox::Critical, title, text);
}

QString QtDialogs::openFile(const FileDialogRequest &request)
{
    return runFileDialog(request, QFileDialog::AcceptOpen);
}

QString QtDialogs::saveFile(const FileDialogRequest &request)
{
    return runFileDialog(request, QFileDialog::AcceptSave);
}

int QtDialogs::execModal(QDialog *dialog)
{
    // A null dialog counts as cancelled, so callers that test for Accepted need no case of their
    // own for it.
    return dialog ? dialog->exec() : QDialog::Rejected;
}

} // namespace tk
