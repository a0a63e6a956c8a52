#pragma once

#include <QString>
#include <memory>

namespace pelmora {

// The settings key in the registry of the current user, the store's medium
// on Windows: each section a subkey, every value a REG_SZ text.
class RegistryMedium {
public:
    struct Value {
        enum Status { Missing, Text, WrongType, Unreadable } status = Missing;
        QString text;
    };
    enum class Stored { Yes, NoSection, NotSet };

    virtual ~RegistryMedium() = default;
    // Missing when the section or the value does not exist.
    virtual Value read(const QString &section, const QString &name) const = 0;
    // Creates the section when it is missing.
    virtual Stored write(const QString &section, const QString &name, const QString &text) = 0;
};

// Opens HKEY_CURRENT_USER\keyPath (given without a trailing backslash),
// creating it when missing; a failure is not reported. Null where the
// platform has no registry.
std::unique_ptr<RegistryMedium> openRegistryMedium(const QString &keyPath);

} // namespace pelmora
