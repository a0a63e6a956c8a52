// The settings store over a file of any bytes: opening and reading never
// fail but with the store's own errors; a text written reads back exactly
// (up to a NUL, where a stored text ends) from a store opened afterwards,
// and the other values keep their stored forms.
//
// Input: `section NUL name NUL value NUL file`, as for fuzz_initext.

#include "input.h"

#include "core/error.h"
#include "core/initext.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace pelmora;

namespace {

QTemporaryDir *folder;

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every write is synced to disk: in memory where there is a place for it.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    folder = new QTemporaryDir(base + QStringLiteral("/pelmora-fuzz-XXXXXX"));
    if (!folder->isValid())
        fuzz::fail("no temporary folder");
    qputenv("PELMORA_SETTINGS", QFile::encodeName(folder->filePath(QStringLiteral("Pelmora.conf"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QString section = QString::fromUtf8(in.part());
    const QString name = QString::fromUtf8(in.part());
    const QByteArrayView valueBytes = in.part();
    const QString value = valueBytes.startsWith("\xFF\xFE") ? fuzz::rawUtf16(valueBytes.sliced(2))
                                                             : QString::fromUtf8(valueBytes);
    const QByteArray file = in.rest().toByteArray();

    const QString path = SettingsStore::filePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
            fuzz::fail("cannot write the settings file");
    }
    {
        const SettingsStore store;
        try {
            store.readString(section, name, QString());
            store.readInteger(section, name, 7);
        } catch (const SettingsError &) {
            // a typed or malformed value: the store's own errors
        }
    }

    bool written = true;
    try {
        SettingsStore store;
        store.writeString(section, name, value);
    } catch (const SettingsError &) {
        written = false;
    }
    fuzz::check(written == (IniText::canNameSection(section) && IniText::canNameValue(name)),
                "a write fails only for a name the file cannot hold");
    if (!written) {
        fuzz::check(fileBytes(path) == file, "a failed write leaves the file");
        return 0;
    }

    const QByteArray after = fileBytes(path);
    IniText expected(file);
    expected.set(section, name, IniText::encodeText(value));
    fuzz::check(after == expected.bytes(), "the file is the text with the one value set");

    const SettingsStore reopened;
    QString back;
    try {
        back = reopened.readString(section, name, QStringLiteral("(missing)"));
    } catch (const SettingsError &e) {
        fuzz::fail("a written text reads", e.text());
    }
    const qsizetype nul = value.indexOf(QChar(0));
    fuzz::check(back == (nul < 0 ? value : value.first(nul)), "a written text reads back", value);
    return 0;
}
