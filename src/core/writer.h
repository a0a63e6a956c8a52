#pragma once

#include "error.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace pelmora {

// A file that could not be written. The file is as it was before.
class WriteError : public Error {
public:
    enum Kind {
        CannotCreate, // the file (or what replacing it needs beside it) could not be made
        CannotWrite,  // its content could not be written out
    };
    WriteError(Kind kind, const QString &path, const QString &reason);

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; } // the system's own words

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

// The one way the program writes a file: the new content becomes visible
// whole, or not at all, and the file stays the same file.
//
// - A regular file (or a new one) is written to a temporary file beside it,
//   `.NAME.pelmora-XXXXXX`, which gets the old file's owner, group and mode
//   and is renamed over it once complete and synced.
// - Where a rename would make it another file (it has several hard links,
//   or its owner or group is one this process cannot give), the new content
//   is still written to the temporary file first; then the old content is
//   copied whole to `NAME.pelmora-old`, the file is overwritten in place and
//   the copy removed. A failure in place puts the old content back.
// - A symbolic link stays a link; the file it leads to is written.
// - Anything else (a device, a pipe, a terminal) is written directly.
// - A file this process may not write, or one whose folder takes no new
//   file, is refused before anything is written.
class FileWriter {
public:
    enum Option {
        NoOption = 0,
        // A SIGINT, SIGTERM, SIGHUP or SIGPIPE removes the temporary file
        // before it ends the process; one that comes during commit() waits
        // for its end. For one writer at a time.
        RemoveOnSignal = 1,
    };

    // Raises WriteError(CannotCreate) when the file cannot be written.
    explicit FileWriter(const QString &path, Option option = NoOption);
    ~FileWriter(); // abort() unless committed
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // Appends to the new content; false once a write has failed, after
    // which the rest is dropped and commit() raises that failure.
    bool write(QByteArrayView bytes);
    // Makes the new content the file's. Raises WriteError.
    void commit();
    // Drops the new content; the file stays as it was.
    void abort();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The whole of `bytes` as the content of `path`, as FileWriter writes it.
void writeFileWhole(const QString &path, QByteArrayView bytes);

} // namespace pelmora
