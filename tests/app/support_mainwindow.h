#pragma once

#include "app/main.h"
#include "toolkit/scripteddialogs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Keeps a file from being read while it lives: no read permission on POSIX
// (root reads all the same: see testsupport::unprivileged), a handle that
// shares nothing on Windows, as another program holding the file would.
class Unreadable {
public:
    explicit Unreadable(const QString &path);
    ~Unreadable();
    Unreadable(const Unreadable &) = delete;
    Unreadable &operator=(const Unreadable &) = delete;

private:
    QString m_path;
    void *m_handle = nullptr;
};

// A main window for a test, with a settings file of its own in a temporary
// folder (PELMORA_SETTINGS) and every dialog answered by script.
class MainWindowFixture {
public:
    MainWindowFixture();
    ~MainWindowFixture();
    MainWindowFixture(const MainWindowFixture &) = delete;
    MainWindowFixture &operator=(const MainWindowFixture &) = delete;

    // A folder for the test's own files.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Writes a file under path(); returns its path.
    QString writeFile(const QString &name, const QByteArray &bytes) const;

    QString settingsPath() const { return m_settings; }
    // Points PELMORA_SETTINGS elsewhere (e.g. somewhere it cannot be written).
    void setSettingsPath(const QString &path);
    void writeSettings(const QByteArray &ini) const;
    // A value of section `window`, or a null string when it is not stored.
    QString storedWindowValue(const QString &name) const;

    // A new main window; `arguments` are the command line after argument 0.
    std::unique_ptr<TfrmMain> create(const QStringList &arguments = {}) const;
    // The same, shown and active.
    std::unique_ptr<TfrmMain> show(const QStringList &arguments = {}) const;

    tk::ScriptedDialogs dialogs;

private:
    QTemporaryDir m_dir;
    QString m_settings;
    QByteArray m_previousSettings;
    bool m_hadSettings = false;
};
