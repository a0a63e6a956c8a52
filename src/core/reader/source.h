#pragma once

#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <mutex>

class QFile;

namespace pelmora {

// Where the reader gets its bytes: front to back, in blocks. Tests fill it
// with sources that change under the reader.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `max` bytes; 0 at the end, -1 on an error.
    virtual qint64 read(char *data, qint64 max) = 0;
    // Whether it can be read again from its start (a regular file).
    virtual bool rereadable() const = 0;
    // Its size, where it tells one; a guess (a file may change), or -1.
    virtual qint64 sizeHint() const { return -1; }
    // Back to the start for one more reading; false on an error.
    virtual bool rewind() = 0;
    // Whether readAt() works: threads may then read it side by side.
    virtual bool readsAt() const { return false; }
    // Up to `max` bytes from `offset`, leaving read()'s place; 0 at the
    // end, -1 on an error.
    virtual qint64 readAt(qint64 offset, char *data, qint64 max)
    {
        Q_UNUSED(offset);
        Q_UNUSED(data);
        Q_UNUSED(max);
        return -1;
    }
    // The system's reason for the last failure.
    virtual QString errorString() const = 0;
};

// A file, or standard input for the name "-", opened once and read through
// read() in blocks, never mapped.
class FileSource final : public ByteSource {
public:
    // `path` as the system spells it, whether or not it is valid text.
    // Raises Error("NAME: REASON", the system's reason) when it cannot be
    // opened.
    explicit FileSource(const std::filesystem::path &path);
    ~FileSource() override;

    qint64 read(char *data, qint64 max) override;
    bool rereadable() const override { return m_rereadable; }
    qint64 sizeHint() const override;
    bool rewind() override;
    bool readsAt() const override { return m_rereadable; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override;
    QString errorString() const override;

private:
    void setError(const QString &reason) const;

    int m_fd = -1;
    bool m_owned = false; // not standard input
    bool m_rereadable = false;
    qint64 m_size = -1;
    mutable std::mutex m_errorMutex; // readAt() runs in several threads
    mutable QString m_error;
};

// A QFile the reader owns elsewhere (the copy of an input), read at any place.
class DeviceSource final : public ByteSource {
public:
    explicit DeviceSource(QFile &file) : m_file(file) {}
    qint64 read(char *data, qint64 max) override;
    bool rereadable() const override { return true; }
    qint64 sizeHint() const override;
    bool rewind() override;
    bool readsAt() const override { return true; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override;
    QString errorString() const override;

private:
    QFile &m_file;
};

// Raises Error("Cannot read file NAME: REASON") with the source's reason.
[[noreturn]] void cannotRead(const QString &name, const ByteSource &from);
// Reads `max` bytes, fewer only at the end (at most `left` of them unless it
// is -1); raises as cannotRead() does on an error.
qint64 readFully(ByteSource &from, char *data, qint64 max, qint64 left, const QString &name);
// The same from `offset`, through readAt().
qint64 readFullyAt(ByteSource &from, qint64 offset, char *data, qint64 max, const QString &name);

} // namespace pelmora
