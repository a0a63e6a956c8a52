/*
 * Lends a test an unreadable file, or a main window that runs on settings of its own. The
 * fixture's constructor remembers PELMORA_SETTINGS and points it into a temporary folder, and its
 * destructor puts the variable back. Settings that a window should start with are therefore
 * written after the fixture is built and before create() or show(). A setup step that fails ends
 * the program through qFatal(), so no test runs on half a setup.
 */
#include "support_mainwindow.h"

#include "core/settings.h"

#include <QFile>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Unreadable::Unreadable(const QString &path) : m_path(path)
{
#ifdef Q_OS_WIN
    // Share mode 0 makes other opens of the file fail until this handle is closed. OPEN_EXISTING
    // needs the file to be there already.
    m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
        qFatal("cannot hold %s", qPrintable(path));
#else
    if (!QFile::setPermissions(path, QFileDevice::WriteOwner))
        qFatal("cannot lock %s", qPrintable(path));
#endif
}

Unreadable::~Unreadable()
{
#ifdef Q_OS_WIN
    CloseHandle(m_handle);
#else
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

MainWindowFixture::MainWindowFixture()
{
    // qgetenv() gives an empty value for an unset variable and for an empty one alike, so whether
    // it was set is kept apart.
    m_hadSettings = qEnvironmentVariableIsSet("PELMORA_SETTINGS");
    m_previousSettings = qgetenv("PELMORA_SETTINGS");
    setSettingsPath(m_dir.filePath(QStringLiteral("Pelmora.conf")));
}

MainWindowFixture::~MainWindowFixture()
{
    if (m_hadSettings)
        qputenv("PELMORA_SETTINGS", m_previousSettings);
    else
        qunsetenv("PELMORA_SETTINGS");
}

QString MainWindowFixture::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString file = path(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    return file;
}

void MainWindowFixture::setSettingsPath(const QString &path)
{
    m_settings = path;
    qputenv("PELMORA_SETTINGS", QFile::encodeName(path));
}

void MainWindowFixture::writeSettings(const QByteArray &ini) const
{
    QFile out(m_settings);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ini) != ini.size())
        qFatal("cannot write %s", qPrintable(m_settings));
}

QString MainWindowFixture::storedWindowValue(const QString &name) const
{
    const pelmora::SettingsStore store;
    return store.readString(QStringLiteral("window"), name, QString());
}

std::unique_ptr<TfrmMain> MainWindowFixture::create(const QStringList &arguments) const
{
    return std::make_unique<TfrmMain>(QStringList{QStringLiteral("pelmora")} + arguments);
}

std::unique_ptr<TfrmMain> MainWindowFixture::show(const QStringList &arguments) const
{
    auto window = create(arguments);
    window->show();
    // The window is returned even when it did not become active, so a test that depends on focus
    // has to check for it.
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}
