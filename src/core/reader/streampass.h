#pragma once

#include "breakmaker.h"
#include "buffers.h"
#include "sink.h"

#include "core/extract.h"
#include "core/reader.h"

#include <QByteArray>

#include <algorithm>
#include <functional>

namespace pelmora {

// Where a text's units stand in its file.
struct UnitsInFile {
    qint64 skip;      // the mark's bytes
    qint64 unitBytes; // 1, or 2 for UTF-16
    qint64 size;      // the file's bytes the first reading saw
    TextEncoding encoding;

    qint64 operator()(qint64 unit) const { return std::min(skip + unit * unitBytes, size); }
};

// One pass of the reader over units of type Unit from the front, on the
// caller's thread: turns blocks into units, makes lone breaks CR LF where
// the markers hold breaks, feeds the pass, keeps what it asks to keep, and
// hands each snippet to the sink in the file's terms.
template <typename Unit>
class StreamPass {
public:
    // `fill` appends up to `max` units to `out` and says whether the text
    // ended; `appendBytes` appends a unit's bytes as the file holds them.
    using Fill = std::function<bool(Units<Unit> &out, qsizetype max)>;
    using AppendBytes = std::function<void(QByteArray &to, Unit unit)>;

    StreamPass(StreamingPass &pass, bool makeBreaks, const UnitsInFile &inFile, PassSink &sink)
        : m_pass(pass), m_made(makeBreaks ? &m_maker : nullptr), m_inFile(inFile), m_sink(sink)
    {
    }

    // In blocks of `block` units, or over `whole` (the text held, without
    // the mark). Gives the broken tag's place in the file, or -1.
    qint64 run(qsizetype block, const Fill &fill, const AppendBytes &appendBytes, const Unit *whole,
               qsizetype wholeSize)
    {
        m_appendBytes = &appendBytes;
        const auto hand = [this](const Snippet &s, const void *units) { handOn(s, static_cast<const Unit *>(units)); };
        if (whole && !m_made)
            m_pass.feed(whole, 0, wholeSize, true, hand);
        else
            runInBlocks(block, fill, hand);
        return m_pass.result().brokenTag ? startInFile(m_pass.result().brokenOffset) : qint64(-1);
    }

private:
    template <typename Hand>
    void runInBlocks(qsizetype block, const Fill &fill, const Hand &hand)
    {
        Units<Unit> raw;
        Units<Unit> window; // units from winStart on; base - 1 among them
        window.reserve(size_t(block + m_pass.lookahead() + maxCopiedUnits(StreamUnits::Utf8)) + 16);
        qint64 winStart = 0;
        qint64 base = 0;
        bool atEnd = false;
        while (!m_pass.done() && !atEnd) {
            if (m_made) {
                raw.clear();
                atEnd = fill(raw, block);
                m_made->convert(raw.data(), qsizetype(raw.size()), window, atEnd);
            } else {
                atEnd = fill(window, block);
            }
            const qsizetype at = qsizetype(base - winStart);
            const qint64 keep = m_pass.feed(window.data() + at, base, qsizetype(window.size()) - at, atEnd, hand);
            if (m_pass.done() || atEnd)
                break; // what it found may still be asked about
            const qint64 from = std::max<qint64>(keep - 1, 0);
            window.dropFront(size_t(from - winStart));
            winStart = from;
            base = keep;
            if (m_made) {
                if (m_pass.openSnippet() >= 0)
                    m_made->pin(m_pass.openSnippet());
                m_made->forget(from);
            }
        }
    }

    // A snippet that takes half of a break made whole takes the file's
    // break: an LF made behind a lone CR begins with the CR, a CR made
    // before a lone LF ends with the LF.
    qint64 startInFile(qint64 pos) const
    {
        return m_inFile(m_made ? pos - m_made->insertedBefore(pos) - (m_made->madeAt(pos) == Unit('\n')) : pos);
    }
    qint64 endInFile(qint64 pos) const
    {
        return m_inFile(m_made ? pos - m_made->insertedBefore(pos) + (m_made->madeAt(pos - 1) == Unit('\r')) : pos);
    }

    void handOn(const Snippet &s, const Unit *units)
    {
        FileSnippet f;
        f.offset = startInFile(s.offset);
        f.size = endInFile(s.offset + s.size) - f.offset;
        f.line = s.line;
        f.length = s.length;
        f.copied = s.copied() && units;
        f.encoding = m_inFile.encoding;
        if (f.copied && !m_made && sizeof(Unit) == 1)
            f.bytes = QByteArrayView(reinterpret_cast<const char *>(units), s.size);
        else if (f.copied)
            fileBytes(s, units, f);
        m_sink.take(f);
    }

    // The snippet's bytes as the file holds them: the units made go.
    void fileBytes(const Snippet &s, const Unit *units, FileSnippet &f)
    {
        m_scratch.clear();
        for (qint64 i = 0; i < s.size; ++i) {
            const Unit madeUnit = m_made ? m_made->madeAt(s.offset + i) : Unit(0);
            if (!madeUnit)
                (*m_appendBytes)(m_scratch, units[i]);
            else if (i == 0 && madeUnit == Unit('\n'))
                (*m_appendBytes)(m_scratch, Unit('\r'));
            else if (i == s.size - 1 && madeUnit == Unit('\r'))
                (*m_appendBytes)(m_scratch, Unit('\n'));
        }
        m_scratch.truncate(f.size);
        f.bytes = m_scratch;
        // Half of a CR LF the file holds: its byte, no break of its own.
        const qint64 last = s.offset + s.size - 1;
        f.endsInHalfBreak = m_made && units[s.size - 1] == Unit('\r') && !m_made->isInserted(last)
                            && !m_made->isInserted(last + 1);
        f.beginsInHalfBreak = m_made && units[0] == Unit('\n') && s.offset > 0 && !m_made->isInserted(s.offset)
                              && !m_made->isInserted(s.offset - 1);
    }

    StreamingPass &m_pass;
    BreakMaker<Unit> m_maker;
    BreakMaker<Unit> *m_made;
    const UnitsInFile m_inFile;
    PassSink &m_sink;
    const AppendBytes *m_appendBytes = nullptr;
    QByteArray m_scratch;
};

} // namespace pelmora
