#pragma once

#include "dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace tk {

// Dialogs for tests: nothing waits for a user. Installs itself while it
// lives (restoring the previous one when destroyed), records every message,
// error report and file dialog, answers file dialogs from a queue, and runs
// a test-supplied callback on each form shown modally.
class ScriptedDialogs : public Dialogs {
public:
    struct Message {
        MessageKind kind; // Error for the standard error report
        QString title;
        QString text;
    };
    struct FileDialog {
        FileDialogKind kind;
        FileDialogRequest request; // initialFolder as the dialog got it
    };
    // Runs on the shown dialog; it may click buttons, send keys, close it.
    using ModalScript = std::function<void(QDialog *)>;

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    // --- Scripting ----------------------------------------------------
    // The next file dialog (open or save) picks `path`.
    void answerFile(const QString &path);
    // The next file dialog is cancelled (so is any without an answer queued).
    void cancelFile();
    // The next modal form runs `script`; a form without a script queued, or
    // left open by its script, is rejected (as by Escape).
    void onModal(ModalScript script);

    // --- Records ------------------------------------------------------
    const QList<Message> &messages() const { return m_messages; }
    QStringList errorTexts() const;       // texts of the error reports
    QStringList messageTexts() const;     // texts of the other messages
    const QList<FileDialog> &fileDialogs() const { return m_fileDialogs; }
    // Window titles of the forms shown modally, in order.
    const QStringList &modalForms() const { return m_modalForms; }
    int pendingFileAnswers() const { return int(m_fileAnswers.size()); }
    int pendingModalScripts() const { return int(m_modalScripts.size()); }
    void clearRecords();

    // --- Dialogs ------------------------------------------------------
    void message(MessageKind kind, const QString &text) override;
    void errorReport(const QString &title, const QString &text) override;
    QString openFile(const FileDialogRequest &request) override;
    QString saveFile(const FileDialogRequest &request) override;
    int execModal(QDialog *dialog) override;

private:
    Dialogs *m_previous = nullptr;
    QList<Message> m_messages;
    QList<FileDialog> m_fileDialogs;
    QStringList m_modalForms;
    struct FileAnswer {
        bool chosen;
        QString path;
    };
    std::deque<FileAnswer> m_fileAnswers;
    std::deque<ModalScript> m_modalScripts;

    QString nextFile(FileDialogKind kind, const FileDialogRequest &request);
};

} // namespace tk
