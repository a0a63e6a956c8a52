// The settings store's registry medium (Windows only). The wide-character
// calls keep every text as written; the ANSI ones would turn characters
// outside the code page into '?'.

#include "registry.h"

#include <windows.h>

namespace pelmora {

namespace {

// Far beyond any setting; keeps a wrong value from eating the memory.
constexpr DWORD kMaxDataBytes = DWORD(64) << 20;

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

bool isText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ; // an expandable text is read as stored
}

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool createKey(HKEY parent, const QString &path, Key &key)
{
    return parent
        && RegCreateKeyExW(parent, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           key.out(), nullptr)
               == ERROR_SUCCESS;
}

class Registry final : public RegistryMedium {
public:
    explicit Registry(const QString &keyPath) { createKey(HKEY_CURRENT_USER, keyPath, m_key); }

    Value read(const QString &section, const QString &name) const override
    {
        Key sub;
        if (!m_key.get() || RegOpenKeyExW(m_key.get(), wide(section), 0, KEY_READ, sub.out()) != ERROR_SUCCESS)
            return {};
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(sub.get(), wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        if (size == 0)
            return {Value::Text, QString()};
        if (!isText(type))
            return {Value::WrongType, QString()};
        QString text;
        for (;;) { // the value may have grown since it was measured
            if (size > kMaxDataBytes)
                return {Value::Unreadable, QString()};
            text.resize(qsizetype(size / 2 + 1));
            DWORD got = DWORD(text.size() * 2);
            const LONG rc = RegQueryValueExW(sub.get(), wide(name), nullptr, &type,
                                             reinterpret_cast<BYTE *>(text.data()), &got);
            if (rc == ERROR_MORE_DATA) {
                size = got;
                continue;
            }
            if (rc != ERROR_SUCCESS)
                return {Value::Unreadable, QString()};
            if (!isText(type))
                return {Value::WrongType, QString()};
            text.truncate(qsizetype(got / 2));
            break;
        }
        return {Value::Text, text};
    }

    Stored write(const QString &section, const QString &name, const QString &text) override
    {
        Key sub;
        if (!createKey(m_key.get(), section, sub))
            return Stored::NoSection;
        if (text.size() > qsizetype(kMaxDataBytes / 2))
            return Stored::NotSet;
        // The text's bytes without a terminating NUL, so an empty text has no
        // data. The system counts a NUL that follows the data in, so none may.
        const QString data = text + QChar(0xFFFF);
        const auto bytes = DWORD(text.size() * sizeof(char16_t));
        const LONG rc = RegSetValueExW(sub.get(), wide(name), 0, REG_SZ,
                                       reinterpret_cast<const BYTE *>(data.utf16()), bytes);
        return rc == ERROR_SUCCESS ? Stored::Yes : Stored::NotSet;
    }

private:
    Key m_key;
};

} // namespace

std::unique_ptr<RegistryMedium> openRegistryMedium(const QString &keyPath)
{
    return std::make_unique<Registry>(keyPath);
}

} // namespace pelmora
