#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

// Runs the test's application on Qt's offscreen platform as `json`
// configures it (screens, frame margins). Create it before the application;
// the configuration file goes with it.
class OffscreenPlatform {
public:
    explicit OffscreenPlatform(const QByteArray &json)
    {
#ifdef Q_OS_WIN
        // The platform's arguments are split at colons, so no drive may be named.
        m_file.setFileTemplate(QStringLiteral("offscreen-XXXXXX.json"));
#endif
        if (!m_file.open() || m_file.write(json) != json.size() || !m_file.flush())
            qFatal("cannot write the platform's configuration");
        const QString name = QDir::current().relativeFilePath(m_file.fileName());
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(name));
    }

private:
    QTemporaryFile m_file;
};
