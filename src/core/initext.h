#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace pelmora {

// The text of a settings file in INI form, as bytes: `[section]` headers,
// `name=value` lines, blank lines and `;` or `#` comments. Section and value
// names compare without regard to case; where a name occurs twice, the last
// one counts. A value is taken literally unless it begins with a double
// quote (then backslash escapes apply inside the quotes) or is a typed value
// in the form of a registry export (`dword:`, `hex:`, `hex(N):`). The whole
// format is described at the top of settings.cpp.
//
// Lookups and changes are one linear pass over the bytes, whatever they hold.
class IniText {
public:
    explicit IniText(QByteArray bytes = {}) : m_bytes(std::move(bytes)) {}

    const QByteArray &bytes() const { return m_bytes; }

    // The stored form of a value (after the `=`, blanks around it removed),
    // or nothing when the section has no such value.
    std::optional<QByteArray> find(QStringView section, QStringView name) const;

    // Gives `name` in `section` the stored form `value`: the value's line is
    // rewritten in place, a new value goes after the last line of its
    // section that is neither blank nor a comment (comments after it mostly
    // tell of the next section), a new section at the end. Every other byte
    // stays as it was. Returns false when the value already had that stored
    // form.
    bool set(QStringView section, QStringView name, QByteArrayView value);

    // Whether a name can be written so that it reads back as itself.
    static bool canNameSection(QStringView section);
    static bool canNameValue(QStringView name);

    // The stored form of a text: the text itself when it reads back
    // literally, otherwise quoted with escapes.
    static QByteArray encodeText(QStringView text);

    // What a stored form holds.
    struct Value {
        enum Status { Text, WrongType, Undecodable };
        Status status = Text;
        QString text; // for Text
    };
    static Value decode(QByteArrayView stored);

private:
    QByteArray m_bytes;
};

} // namespace pelmora
