#pragma once

#include <QString>
#include <QStringView>

#include "settingkeys.h"
#include <memory>

namespace pelmora {

// The one key every handler works on; with a trailing backslash it names the same key.
inline const QString SettingsKey = QStringLiteral("Software\\Quorvane\\Pelmora");

// The reading rule for stored integers: the value, or `fallback` when the
// text is not a whole 32-bit number.
int parseStoredInteger(QStringView text, int fallback);

// How a write waits for the lock of the settings file while another writer
// holds it. The store's own tries again every few milliseconds for 15 s.
class LockWait {
public:
    virtual ~LockWait() = default;
    // Called before each further try; false gives up.
    virtual bool again() = 0;
};

// A settings store, open for its lifetime. Every value is text; reads take
// the reader's default; writes are stored when they return. Errors are
// raised as SettingsError with the texts the user sees. On Windows the store
// is the registry key HKEY_CURRENT_USER\keyPath unless PELMORA_SETTINGS
// names a file. The file is read when the store opens; in it, a key path
// other than SettingsKey (in any case, with or without one trailing
// backslash) holds nothing: reads give the defaults and writes fail.
class SettingsStore {
public:
    explicit SettingsStore(const QString &keyPath = SettingsKey, LockWait *lockWait = nullptr);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Why the file could not be read at open, when it exists but could not
    // be (the system's words); empty otherwise. Reads then give the defaults.
    QString readError() const;

    QString readString(const QString &section, const QString &name, const QString &fallback) const;
    int readInteger(const QString &section, const QString &name, int fallback) const;
    bool readBool(const QString &section, const QString &name, bool fallback) const;

    void writeString(const QString &section, const QString &name, const QString &value);
    void writeInteger(const QString &section, const QString &name, int value);
    void writeBool(const QString &section, const QString &name, bool value);

    // A setting of the table in settingkeys.h, with its own default.
    QString read(const Setting<QString> &s) const { return readString(s.section, s.name, s.fallback); }
    int read(const Setting<int> &s) const { return readInteger(s.section, s.name, s.fallback); }
    bool read(const Setting<bool> &s) const { return readBool(s.section, s.name, s.fallback); }
    void write(const Setting<QString> &s, const QString &value) { writeString(s.section, s.name, value); }
    void write(const Setting<int> &s, int value) { writeInteger(s.section, s.name, value); }
    void write(const Setting<bool> &s, bool value) { writeBool(s.section, s.name, value); }

    // The file that holds the settings: $PELMORA_SETTINGS, or
    // $XDG_CONFIG_HOME/Quorvane/Pelmora.conf (~/.config by default).
    static QString filePath();
    // Where the settings are, for messages: "settings file PATH" or, on
    // Windows, "registry key HKEY_CURRENT_USER\...".
    static QString medium();

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace pelmora
