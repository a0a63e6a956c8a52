#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

// Runs the test's application on Qt's offscreen platform as `json`
// configures it (screens, frame margins). Create it before the application;
// the configuration file goes with it.
class OffscreenPlatform {
public:
    explicit OffscreenPlatform(const QByteArray &json)
    {
        if (!m_file.open() || m_file.write(json) != json.size() || !m_file.flush())
            qFatal("cannot write the platform's configuration");
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(m_file.fileName()));
    }

private:
    QTemporaryFile m_file;
};
