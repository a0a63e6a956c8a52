// The settings file
//
// On Windows the settings live in the registry (registry.cpp) unless
// PELMORA_SETTINGS names a file. Elsewhere, and then, the settings key is
// one UTF-8 text file in INI form, SettingsStore::filePath(): its sections
// are `[window]`, `[MRU]` and `[Custom]`, its values `name=value` lines.
//
//   ; Pelmora settings
//   [window]
//   left=100
//   maxed=0
//
//   [MRU]
//   LastOpen=/home/me/web
//
// Reading
// - Blank lines and lines that begin with ; or # are skipped, and so are
//   lines that are neither a `[section]` header nor hold an `=`. Text after
//   the `]` of a header is ignored; lines before the first header belong to
//   no section.
// - A value line is split at its first `=`; blanks and tabs around the name
//   and around the value are dropped (`left = 42` is fine). Section and
//   value names compare without regard to case. When a name occurs twice
//   in a section (or a section twice in the file), the last one counts.
// - A value is taken literally, backslashes and all (`LastSave=C:\web`),
//   unless it begins with a double quote. Then it runs to the closing quote,
//   only blanks may follow, and inside it \\ \" \n \r \t, \xHH (the
//   character U+00HH) and \uHHHH (one UTF-16 unit, also half of a pair
//   alone) are the escapes; any other backslash is an error. A malformed
//   quoted value fails with "Failed to get data for '%s'".
// - A value written like a registry export holds data of another type:
//   `dword:0000002a`, `hex:01,02` (raw bytes), `hex(N):..` (type N in hex,
//   data as bytes). Reading it fails with "Invalid data type for '%s'";
//   only a value without data (reads as empty) and `hex(1)`/`hex(2)`
//   (UTF-16LE text, as exports write strings) read as text. A malformed
//   byte list fails with "Failed to get data for '%s'".
// - A text ends at its first NUL character, as a registry string does.
//
// Writing
// - A text is written as it stands unless it would not read back so: texts
//   with a leading or trailing blank, a control character (tab, line break),
//   a leading double quote, the look of a typed value or a lone surrogate
//   (which no UTF-8 can hold; written as \uHHHH) are quoted. Integers
//   are written in decimal, flags as 1 and 0.
// - A write changes only the value's own line (the part after `=`); a new
//   value goes after the last line of its section that is neither blank nor
//   a comment (so a comment above the next header stays with that header), a
//   new section at the end of the file after a blank line. Every other byte
//   stays as it was; new lines take the file's own line break (LF or CR LF).
// - Opening reads the file once and creates nothing: the folder and the file
//   come with the first write. Each write locks `<file>.lock`, reads the file
//   again, and writes it whole through the file writer (writer.h), which
//   keeps its owner, group, mode and hard links. A lock another writer holds
//   is waited for; one that can never come free (a folder, a link or a
//   device in its place) fails the write at once. A file that exists
//   but cannot be read (no permission, not a regular file, over 64 MiB)
//   reads as empty and is never replaced: writes fail with "Failed to set
//   data for '%s'", and readError() says why.

#include "settings.h"

#include "error.h"
#include "initext.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "writer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <cstring>

namespace pelmora {

namespace {

// Far beyond any settings file; keeps a wrong path from eating the memory.
constexpr qint64 kMaxFileSize = qint64(64) << 20;

// A writer holds the lock for milliseconds; one older than this was left
// behind by a process that hung or died on another machine.
constexpr int kStaleLockMs = 10000;
constexpr int kLockWaitMs = 15000;
constexpr int kLockRetryMs = 5;

enum class FileState { Read, Missing, Unreadable };

FileState readSettingsFile(const QString &path, QByteArray &bytes, QString *reason = nullptr)
{
    bytes.clear();
    const auto unreadable = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return FileState::Unreadable;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return FileState::Missing;
    if (info.isDir())
        return unreadable(QString::fromLocal8Bit(std::strerror(EISDIR)));
    if (!info.isFile()) // a device or a pipe would block or never end
        return unreadable(QStringLiteral("not a regular file"));
    if (info.size() > kMaxFileSize)
        return unreadable(QString::fromLocal8Bit(std::strerror(EFBIG)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileSize) {
        bytes.clear();
        return unreadable(file.error() != QFileDevice::NoError ? file.errorString()
                                                              : QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    return FileState::Read;
}

// QLockFile's own wait backs off to seconds between tries; a writer holds
// the lock for milliseconds, so try again soon.
class PatientWait : public LockWait {
public:
    bool again() override
    {
        if (m_deadline.hasExpired())
            return false;
        QThread::msleep(kLockRetryMs);
        return true;
    }

private:
    QDeadlineTimer m_deadline{kLockWaitMs};
};

// A lock another writer holds is a regular file. Anything else under that
// name (a folder, a link, a device) never comes free, so waiting for it is
// no use. (A held lock file cannot be opened on Windows, so whether it can
// be read tells nothing.)
bool couldComeFree(const QString &lockPath)
{
    const QFileInfo info(lockPath);
    return !info.isSymLink() && (!info.exists() || info.isFile());
}

bool acquire(QLockFile &lock, const QString &lockPath, LockWait *wait)
{
    lock.setStaleLockTime(kStaleLockMs);
    PatientWait patient;
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || !couldComeFree(lockPath) || !(wait ? wait : &patient)->again())
            return false;
    }
    return true;
}

bool replaceFile(const QString &path, const QByteArray &bytes)
{
    try {
        writeFileWhole(path, bytes);
        return true;
    } catch (const WriteError &) {
        return false;
    }
}

SettingsError invalidType(const QString &name)
{
    return SettingsError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

SettingsError failedToGet(const QString &name)
{
    return SettingsError(QStringLiteral("Failed to get data for '%1'").arg(name));
}

SettingsError failedToCreate(const QString &section)
{
    return SettingsError(QStringLiteral("Failed to create key %1").arg(section));
}

SettingsError failedToSet(const QString &name)
{
    return SettingsError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// One trailing backslash names the same key, in either medium.
QString withoutTrailingBackslash(QString keyPath)
{
    if (keyPath.endsWith(u'\\'))
        keyPath.chop(1);
    return keyPath;
}

bool namesSettingsKey(const QString &keyPath)
{
    return withoutTrailingBackslash(keyPath).compare(SettingsKey, Qt::CaseInsensitive) == 0;
}

// A text ends at its first NUL, as a registry string does, in either medium.
QString upToNul(QString text)
{
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    return text;
}

const char *const kFileVariable = "PELMORA_SETTINGS";

} // namespace

struct SettingsStore::Data {
    std::unique_ptr<RegistryMedium> registry; // where the settings are in the registry
    bool open = false; // false for a key path this medium does not hold
    QString path;
    QString readError;
    LockWait *lockWait = nullptr;
    IniText text;      // the file as read at open or as last written

    // The text of a value, or nothing when the value is missing.
    std::optional<QString> lookup(const QString &section, const QString &name) const
    {
        if (registry) {
            RegistryMedium::Value value = registry->read(section, name);
            if (value.status == RegistryMedium::Value::WrongType)
                throw invalidType(name);
            if (value.status == RegistryMedium::Value::Unreadable)
                throw failedToGet(name);
            if (value.status == RegistryMedium::Value::Missing)
                return std::nullopt;
            return upToNul(std::move(value.text));
        }
        const std::optional<QByteArray> stored = text.find(section, name);
        if (!stored)
            return std::nullopt;
        IniText::Value value = IniText::decode(*stored);
        if (value.status == IniText::Value::WrongType)
            throw invalidType(name);
        if (value.status == IniText::Value::Undecodable)
            throw failedToGet(name);
        return upToNul(std::move(value.text));
    }

    // Read, change and replace the file under the lock, so that concurrent
    // writers keep each other's values.
    bool store(const QString &section, const QString &name, const QByteArray &stored)
    {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            return false;
        const QString lockPath = path + QStringLiteral(".lock");
        QLockFile lock(lockPath);
        if (!acquire(lock, lockPath, lockWait))
            return false;
        QByteArray bytes;
        if (readSettingsFile(path, bytes) == FileState::Unreadable)
            return false;
        IniText next(std::move(bytes));
        if (next.set(section, name, stored) && !replaceFile(path, next.bytes()))
            return false;
        text = std::move(next);
        return true;
    }
};

int parseStoredInteger(QStringView text, int fallback)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // "0x2A" reads as "$2A", but only at the very start and with more after the x
    bool hex = n > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    if (hex) {
        i = 2;
    } else {
        while (i < n && text[i] == u' ')
            ++i;
        hex = i < n && text[i] == u'$';
        if (hex)
            ++i;
    }
    if (hex) {
        if (i == n)
            return fallback;
        quint64 value = 0;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                return fallback;
            value = value * 16 + quint64(digit);
            if (value > 0xFFFFFFFFu)
                return fallback;
        }
        // the 32 bits as a signed number: eight F digits are -1
        return value > 0x7FFFFFFFu ? int(qint64(value) - (qint64(1) << 32)) : int(value);
    }

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return fallback;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return fallback;
        value = value * 10 + (c - u'0');
        if (value > qint64(1) << 31)
            return fallback;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFF)
        return fallback;
    return int(value);
}

SettingsStore::SettingsStore(const QString &keyPath, LockWait *lockWait) : d(std::make_unique<Data>())
{
    d->lockWait = lockWait;
    if (qEnvironmentVariableIsEmpty(kFileVariable)
        && (d->registry = openRegistryMedium(withoutTrailingBackslash(keyPath))))
        return;
    // Both forms of the path, with and without a trailing backslash, name the key.
    if (!namesSettingsKey(keyPath))
        return;
    d->open = true;
    d->path = QFileInfo(filePath()).absoluteFilePath();
    QByteArray bytes;
    readSettingsFile(d->path, bytes, &d->readError);
    d->text = IniText(std::move(bytes));
}

QString SettingsStore::readError() const
{
    return d->readError;
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::readString(const QString &section, const QString &name, const QString &fallback) const
{
    return d->lookup(section, name).value_or(fallback);
}

int SettingsStore::readInteger(const QString &section, const QString &name, int fallback) const
{
    const std::optional<QString> text = d->lookup(section, name);
    return text ? parseStoredInteger(*text, fallback) : fallback;
}

bool SettingsStore::readBool(const QString &section, const QString &name, bool fallback) const
{
    return readInteger(section, name, fallback ? 1 : 0) != 0;
}

void SettingsStore::writeString(const QString &section, const QString &name, const QString &value)
{
    if (d->registry) {
        switch (d->registry->write(section, name, value)) {
        case RegistryMedium::Stored::Yes: return;
        case RegistryMedium::Stored::NoSection: throw failedToCreate(section);
        case RegistryMedium::Stored::NotSet: throw failedToSet(name);
        }
    }
    if (!d->open || !IniText::canNameSection(section))
        throw failedToCreate(section);
    if (!IniText::canNameValue(name) || !d->store(section, name, IniText::encodeText(value)))
        throw failedToSet(name);
}

void SettingsStore::writeInteger(const QString &section, const QString &name, int value)
{
    writeString(section, name, QString::number(value));
}

void SettingsStore::writeBool(const QString &section, const QString &name, bool value)
{
    writeString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString SettingsStore::filePath()
{
    const QString named = qEnvironmentVariable(kFileVariable);
    if (!named.isEmpty())
        return named;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = platform::configFolder();
    }
    return base + QStringLiteral("/Quorvane/Pelmora.conf");
}

QString SettingsStore::medium()
{
    if (qEnvironmentVariableIsEmpty(kFileVariable) && openRegistryMedium(SettingsKey))
        return QStringLiteral("registry key HKEY_CURRENT_USER\\") + SettingsKey;
    return QStringLiteral("settings file ") + filePath();
}

} // namespace pelmora
