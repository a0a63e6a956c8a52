#pragma once

#include <QString>
#include <stdexcept>

namespace pelmora {

// An error meant for the user: its text is shown as it stands (the error
// report adds the full stop). Everything the program raises derives from it.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Raised by the settings store.
class SettingsError : public Error {
public:
    using Error::Error;
};

} // namespace pelmora
