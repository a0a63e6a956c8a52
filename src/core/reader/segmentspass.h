#pragma once

#include "buffers.h"
#include "segmentrecord.h"
#include "sink.h"

#include "core/executor.h"
#include "core/extract.h"
#include "core/reader.h"

#include <QStringView>

#include <functional>
#include <mutex>
#include <vector>

namespace pelmora {

class SegmentPool;

// A large byte text as the segments' threads read it.
struct SegmentedText {
    ByteSource &source; // read at any place
    const QString &name;
    Executor &executor;
    TextEncoding encoding; // UTF-8 or Windows-1252
    qint64 skip;           // the mark's bytes
    qint64 size;           // the text's bytes behind it
};

// Where the true pass stands between segments.
struct SegmentPlace {
    qint64 segment = 0;
    qint64 pos = 0;      // where it looks for the next start marker
    qint64 lineBase = 0; // the line of the segment's start
};

// One pass over a large byte text in segments of TextReader::SegmentSize.
// Each of the executor's workers runs the pass over one segment, guessing
// that a start marker is looked for from its start; this thread takes the
// segments in order from `place` and keeps each guess from where it meets
// the true pass (the first snippet whose search began at or before the true
// place and whose start lies at or behind it), running the pass itself over
// the segment where no guess holds. A sink that checks the encoding
// (CheckingSink) has the threads check their segments too, and the pass
// stops at the first segment it cannot keep.
class SegmentsPass {
public:
    SegmentsPass(const SegmentedText &text, QStringView startMarker, QStringView endMarker, PassSink &sink);
    ~SegmentsPass();
    SegmentsPass(const SegmentsPass &) = delete;
    SegmentsPass &operator=(const SegmentsPass &) = delete;

    // From `place` on; false where the check stopped it (`place` then says
    // where to go on).
    bool run(SegmentPlace &place, FilePassResult &result);

private:
    struct Span {
        qint64 from;       // the segment's start
        qint64 searchFrom; // where a start marker is first looked for
        qint64 line;       // of `from`
        qint64 stop;       // the segment's end
        qint64 giveUp;     // a snippet open here is left to this thread
        bool check;
    };
    using Take = std::function<void(const Snippet &, const uchar *)>;
    enum class Step { Next, Ended, Stopped };

    void runSegment(const Span &span, SegmentRecord &rec, const Take &take);
    void guess(qint64 i);
    void recordSnippet(SegmentRecord &rec, const Snippet &sn, const uchar *units);
    SegmentRecord &waitFor(qint64 i);
    size_t meeting(const SegmentRecord &rec, qint64 pos) const;
    bool keepsGuess(qint64 i, const SegmentRecord &rec, size_t from);
    Step join(qint64 i, SegmentPlace &place, FilePassResult &result);
    void deliver(const Snippet &sn, const uchar *units, FilePassResult &result);
    void recycle(SegmentRecord &rec);

    const SegmentedText m_text;
    const StreamUnits m_units;
    const QStringView m_start;
    const QStringView m_end;
    PassSink &m_sink;
    const SnippetInFile m_inFile;
    const qint64 m_count; // segments
    qint64 m_first = 0;   // of this run
    std::vector<SegmentRecord> m_records;
    SegmentPool *m_pool = nullptr;
    Reusable<Units<uchar>> m_windows;
    // The segments' buffers, kept from one to the next: fresh memory would
    // fault its pages in, and threads that fault wait for one another.
    struct Buffers {
        std::vector<Snippet> snippets;
        OutputBuffer output;
        std::vector<qsizetype> outputAt;
    };
    std::mutex m_keptMutex;
    std::vector<Buffers> m_kept;
};

} // namespace pelmora
