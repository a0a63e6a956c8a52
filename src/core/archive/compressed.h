#pragma once

#include "core/reader.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace pelmora::archive {

class Inflater;

enum class Compression { None, Gzip, Zstd };

// What the first bytes of a stream say it is compressed with.
Compression compressionOf(QByteArrayView head);

// A gzip stream (every member in turn) or a zstd stream (every frame in
// turn) as the bytes it holds. Memory stays bounded whatever it expands to:
// output goes straight into the reader's buffer, and zstd frames that need a
// window above WindowLimit are refused. It can be read again where its
// source can.
class CompressedSource final : public ByteSource {
public:
    // `head`: bytes already taken from the front of `source`, which cannot
    // be read again (standard input); empty for a file. `offset`: where
    // `source` starts in the file, for the members' places.
    CompressedSource(std::unique_ptr<ByteSource> source, Compression kind, QByteArray head = {}, qint64 offset = 0);
    ~CompressedSource() override;

    qint64 read(char *data, qint64 max) override;
    bool rereadable() const override { return m_source->rereadable(); }
    bool rewind() override;
    QString errorString() const override { return m_error; }
    // Whether the last failure was damage of the stream (not of reading).
    bool damaged() const { return m_damaged; }

    // A member (gzip) or frame (zstd) as stored: where it starts in the
    // compressed stream and how long it is, -1 while its end is not read.
    struct Member {
        qint64 offset = 0;
        qint64 length = -1;
    };
    // Keeps a log of the members, so that memberAt() can tell them; the
    // caller forgets the ones it is done with (forgetBefore), which bounds
    // it.
    void logMembers(bool on = true)
    {
        m_logging = on;
        if (!on)
            m_log.clear();
    }
    // The member whose output holds byte `at` of the output.
    Member memberAt(qint64 at) const;
    // Where the member starts whose output begins with byte `at`; -1 when
    // `at` is inside a member (or its member is not begun yet).
    qint64 memberStartingAt(qint64 at) const;
    void forgetBefore(qint64 at);

    static constexpr int WindowLog = 25;
    static constexpr qint64 InputSize = qint64(128) << 10;

private:
    struct Zstd;
    bool fill();
    void startMember();
    qint64 fail(const QString &reason, bool damage);
    qint64 readGzip(char *data, qint64 max);
    qint64 readZstd(char *data, qint64 max);

    struct Logged {
        qint64 outputStart; // first output byte
        Member member;
    };

    std::unique_ptr<ByteSource> m_source;
    const Compression m_kind;
    QByteArray m_head;
    const qint64 m_offset;
    std::unique_ptr<Inflater> m_inflater;
    std::unique_ptr<Zstd> m_zstd;
    std::unique_ptr<uchar[]> m_in;
    qsizetype m_inPos = 0, m_inEnd = 0;
    qint64 m_inOffset = 0;    // of m_in[0] in the stream
    qint64 m_outPos = 0;      // output bytes given
    bool m_sourceEnded = false;
    bool m_inMember = false;
    bool m_ended = false;
    qint64 m_memberStart = 0;
    bool m_logging = false;
    std::deque<Logged> m_log;
    QString m_error;
    bool m_damaged = false;
};

// A source whose first bytes were taken to look at them: gives them back,
// then the rest; rewinding goes back to the source's own start.
class HeadSource final : public ByteSource {
public:
    HeadSource(std::unique_ptr<ByteSource> source, QByteArray head);
    qint64 read(char *data, qint64 max) override;
    bool rereadable() const override { return m_source->rereadable(); }
    qint64 sizeHint() const override { return m_source->sizeHint(); }
    bool rewind() override;
    QString errorString() const override { return m_source->errorString(); }

private:
    std::unique_ptr<ByteSource> m_source;
    QByteArray m_head;
    qsizetype m_given = 0;
};

// A file from `offset` on, read at places (so that threads share it);
// the file stays the caller's.
class RangeSource final : public ByteSource {
public:
    RangeSource(ByteSource &file, qint64 offset) : m_file(file), m_at(offset) {}
    qint64 read(char *data, qint64 max) override;
    bool rereadable() const override { return false; }
    bool rewind() override { return false; }
    QString errorString() const override { return m_file.errorString(); }

private:
    ByteSource &m_file;
    qint64 m_at;
};

// Reads up to `n` bytes from the front of `source` (fewer only at its end);
// they are taken from it. Returns false on a read error.
bool readHead(ByteSource &source, qsizetype n, QByteArray *head);

} // namespace pelmora::archive
