#pragma once

#include "core/error.h"
#include "source.h"

#include <QString>

#include <memory>

class QFile;

namespace pelmora {

// Raised when the copy of an input cannot be written (a full disk): a run
// stops there, as the next input would meet the same.
class CopyError : public Error {
public:
    using Error::Error;
};

// The copy of an input that cannot be read again (a pipe, a device, standard
// input), in an unnamed temporary file written as the first reading goes.
class Spool {
public:
    // `name` is used in messages. Raises CopyError when no copy can be made.
    explicit Spool(const QString &name);
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Raises CopyError, the copy removed, when the bytes cannot be written.
    void write(const char *data, qint64 size);
    // The copy is whole: read it through source() from now on.
    void finish();
    bool finished() const { return m_source != nullptr; }
    ByteSource &source() const { return *m_source; }

private:
    [[noreturn]] void failed(const QString &reason);

    QString m_name;
    std::unique_ptr<QFile> m_owner; // removes it
    std::unique_ptr<QFile> m_file;  // the copy's file, unbuffered
    std::unique_ptr<DeviceSource> m_source;
};

} // namespace pelmora
