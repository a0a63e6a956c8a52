/*
 * Replaces interactive dialogs with queues filled in advance: a request is recorded first and then
 * takes the front entry of its queue. Open and save requests share one queue, so answers must be
 * queued in the order the dialogs will appear, whatever their kind.
 */
#include "scripteddialogs.h"

#include <QDialog>
#include <QPointer>

namespace tk {

ScriptedDialogs::ScriptedDialogs() : m_previous(Dialogs::install(this)) {}

ScriptedDialogs::~ScriptedDialogs()
{
    // Nested instances must be destroyed in reverse order of creation, since each puts back the
    // pointer it saved.
    Dialogs::install(m_previous);
}

void ScriptedDialogs::answerFile(const QString &path)
{
    m_fileAnswers.push_back({true, path});
}

void ScriptedDialogs::cancelFile()
{
    m_fileAnswers.push_back({false, QString()});
}

void ScriptedDialogs::onModal(ModalScript script)
{
    m_modalScripts.push_back(std::move(script));
}

QStringList ScriptedDialogs::errorTexts() const
{
    QStringList out;
    for (const Message &m : m_messages)
        if (m.kind == MessageKind::Error)
            out.append(m.text);
    return out;
}

QStringList ScriptedDialogs::messageTexts() const
{
    QStringList out;
    for (const Message &m : m_messages)
        if (m.kind != MessageKind::Error)
            out.append(m.text);
    return out;
}

// Answers and scripts still queued are kept.
void ScriptedDialogs::clearRecords()
{
    m_messages.clear();
    m_fileDialogs.clear();
    m_modalForms.clear();
}

void ScriptedDialogs::message(MessageKind kind, const QString &text)
{
    m_messages.append({kind, messageTitle(kind), text});
}

void ScriptedDialogs::errorReport(const QString &title, const QString &text)
{
    m_messages.append({MessageKind::Error, title, text});
}

QString ScriptedDialogs::nextFile(FileDialogKind kind, const FileDialogRequest &request)
{
    m_fileDialogs.append({kind, request});
    if (m_fileAnswers.empty())
        return {};
    // A queued cancel uses up its turn like a path does, and both it and an empty queue give an
    // empty string.
    const FileAnswer answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    return answer.chosen ? answer.path : QString();
}

QString ScriptedDialogs::openFile(const FileDialogRequest &request)
{
    return nextFile(FileDialogKind::Open, request);
}

QString ScriptedDialogs::saveFile(const FileDialogRequest &request)
{
    return nextFile(FileDialogKind::Save, request);
}

int ScriptedDialogs::execModal(QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    m_modalForms.append(dialog->windowTitle());
    ModalScript script;
    // Taken off the queue before it runs, so a form opened from within the script gets the next
    // one.
    if (!m_modalScripts.empty()) {
        script = std::move(m_modalScripts.front());
        m_modalScripts.pop_front();
    }
    // As exec() does: no result yet, then shown modally.
    QPointer<QDialog> guard(dialog);
    dialog->setResult(0);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    if (script)
        script(dialog);
    // The script may have deleted the dialog, which must then not be touched.
    if (!guard)
        return QDialog::Rejected;
    if (dialog->isVisible())
        dialog->reject();
    return dialog->result();
}

} // namespace tk
