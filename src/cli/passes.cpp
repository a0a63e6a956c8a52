#include "passes.h"

#include "core/archive/compressed.h"
#include "core/archive/http.h"
#include "core/archive/inputform.h"
#include "core/archive/split.h"
#include "core/archive/warc.h"
#include "core/encoding/prescan.h"
#include "core/error.h"
#include "core/executor.h"
#include "core/reader.h"
#include "core/usertexts.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace pelmora::cli {

InputReport::InputReport() = default;
InputReport::~InputReport() = default;
InputReport::InputReport(InputReport &&) noexcept = default;
InputReport &InputReport::operator=(InputReport &&) noexcept = default;

void InputReport::clear()
{
    spill.reset();
    output.clear();
    errors.clear();
    exported = failed = records = broken = 0;
    brokenTag = unreadable = false;
    unreadableName.clear();
}

namespace {

// The part of an input read in its turn that is handed on at once.
constexpr qsizetype PartSize = TextReader::OutputPart;

// The most a worker's report may hold: an input that gives more is read
// again in its turn, handed on in parts, so reports held for their turn
// stay within a fixed budget whatever the inputs.
constexpr qsizetype WorkerReportLimit = qsizetype(128) << 10;
struct ReportTooLarge {};

void addError(InputReport &report, const QByteArray &line)
{
    report.errors += "pelmora-extract: " + line + '\n';
}

void unreadable(InputReport &report, const Input &input, const QString &failure, const QString &message)
{
    report.unreadable = true;
    report.unreadableName = input.name();
    addError(report, failure.isEmpty() ? message.toLocal8Bit() : input.name() + ": " + failure.toLocal8Bit());
}

// How inputs are read: in the encoding -E gives, and which payloads of a
// web archive.
struct Reading {
    Forced encoding;
    bool all = false; // --warc-all
};

// An input opened and looked at: a text with its reader, or a web archive.
struct Opened {
    std::unique_ptr<TextReader> text;
    archive::InputForm archive;
    explicit operator bool() const { return text || archive.source; }
};

// Opens an input and reads a text a first time; nothing, and the report,
// when it cannot be read. With `plain`, a plain text is left unread and
// *plain set. With an executor, a large text is read by its workers in
// segments.
Opened openInput(const Input &input, InputReport &report, Executor *executor, Forced encoding, bool *plain = nullptr)
{
    Opened opened;
    archive::InputForm form;
    try {
        auto file = std::make_unique<FileSource>(input.isStandardInput() ? "-" : input.path);
        try {
            form = archive::inputForm(std::move(file));
        } catch (const CopyError &) {
            throw;
        } catch (const Error &e) { // its first bytes: the reason alone
            unreadable(report, input, e.text(), QString());
            return opened;
        }
        if (plain && !form.warc && !form.compressed)
            *plain = true;
        else if (form.warc)
            opened.archive = std::move(form);
        else if (executor)
            opened.text = std::make_unique<TextReader>(std::move(form.source), QString::fromUtf8(input.name()),
                                                       *executor, encoding);
        else
            opened.text =
                std::make_unique<TextReader>(std::move(form.source), QString::fromUtf8(input.name()), 1, encoding);
    } catch (const CopyError &) {
        throw;
    } catch (const Error &e) {
        unreadable(report, input, QString(), e.text());
    }
    return opened;
}

// Hands a report on in parts as it grows, when there is a sink (the input
// is read in its turn); else it keeps all, or with `spill` all but the last
// part in a temporary file (a whole archive read ahead of its turn).
class HandOn {
public:
    HandOn(InputReport &report, ReportSink *sink, bool spill = false, qsizetype part = PartSize)
        : m_report(report), m_sink(sink), m_spill(spill), m_part(part)
    {
    }
    void operator()(QByteArrayView part) const
    {
        if (limited()) {
            m_report.output.append(part);
            if (m_report.output.size() > WorkerReportLimit)
                throw ReportTooLarge();
            return;
        }
        if (m_report.output.size() < m_part && part.isEmpty())
            return;
        if (m_spill) {
            toSpill(m_report.output.view());
            toSpill(part);
            m_report.output.clear();
            return;
        }
        m_sink->take(m_report);
        m_report.clear();
        m_sink->write(part);
    }

    // A worker's report of a small input, held whole for its turn.
    bool limited() const { return !m_sink && !m_spill; }

private:
    void toSpill(QByteArrayView bytes) const
    {
        if (bytes.isEmpty())
            return;
        std::unique_ptr<QTemporaryFile> &file = m_report.spill;
        if (!file) {
            file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/pelmora-extract-XXXXXX"));
            if (!file->open())
                throw CopyError(QStringLiteral("Cannot keep output in a temporary file in %1: %2")
                                    .arg(QDir::tempPath(), file->errorString()));
        }
        if (file->write(bytes.data(), bytes.size()) != bytes.size())
            throw CopyError(QStringLiteral("Cannot keep output in a temporary file in %1: %2")
                                .arg(QDir::tempPath(), file->errorString()));
    }

    InputReport &m_report;
    ReportSink *m_sink;
    bool m_spill;
    qsizetype m_part;
};

// Runs the passes over one text into `report`; `name` is the one its
// messages show.
void runReader(const QByteArray &name, TextReader &reader, const std::vector<Pass> &passes, SnippetFormatter &format,
               bool lines, InputReport &report, const HandOn &handOn)
{
    ++report.records;
    const TextReader::HandOn hand = [&handOn](QByteArrayView part) { handOn(part); };
    for (const Pass &pass : passes) {
        format.setPass(pass);
        // Without lines, the threads of a large input format its snippets.
        const FilePassResult result =
            lines ? reader.pass(
                        pass.start, pass.end,
                        [&](const FoundSnippet &s) {
                            format.snippet(report.output, s);
                            handOn({});
                        },
                        true)
                  : reader.pass(
                        pass.start, pass.end,
                        [&format, &handOn](OutputBuffer &out, const FoundSnippet &s) {
                            format.snippet(out, s);
                            if (handOn.limited() && out.size() > WorkerReportLimit)
                                throw ReportTooLarge();
                        },
                        report.output, hand);
        report.exported += result.exported;
        report.failed += result.failed;
        if (result.brokenTag) {
            report.brokenTag = true;
            ++report.broken;
            format.broken(report.output, result.brokenLine, result.brokenOffset);
            addError(report, name + ':' + QByteArray::number(result.brokenLine + 1) + ": " + BrokenTagText.toLocal8Bit());
        }
    }
}

// The records of a web archive, each an input of its own: responses with an
// HTTP payload and resources, of HTML (or any type with `all`). Damage of
// the archive ends it; a payload that cannot be decoded is reported and the
// next record is read.
// `stop(place)`, when given, is asked before each record where it would begin.
void readRecords(const Input &input, ByteSource &source, archive::CompressedSource *compressed,
                 const std::vector<Pass> &passes, SnippetFormatter &format, bool lines, const Reading &reading, InputReport &report,
                 const HandOn &handOn, const std::function<bool(qint64)> &stop = {})
{
    archive::WarcReader warc(source, compressed);
    archive::WarcRecord record;
    const auto recordError = [&](const QString &reason) {
        report.unreadable = true;
        report.unreadableName = input.name();
        addError(report, input.name() + ": " + archive::ArchiveError(record.offset, reason).text().toLocal8Bit());
    };
    try {
        while (!(stop && stop(warc.position())) && warc.next(record)) {
            const bool response = record.type == "response";
            if (!response && record.type != "resource")
                continue;
            archive::Payload payload;
            try {
                payload = response ? archive::httpPayload(warc.block())
                                   : archive::resourcePayload(warc.block(), record.contentType);
            } catch (const Error &e) {
                if (warc.failure())
                    throw *warc.failure();
                recordError(e.text());
                continue;
            }
            if (!payload.body || (!reading.all && !archive::isHtml(payload.mediaType)))
                continue;
            const QByteArray name = record.uri.isEmpty() ? input.name() : record.uri;
            std::unique_ptr<TextReader> reader;
            try {
                // Each record by the reading rule on its own (or in the
                // encoding -E gives), its HTTP charset the encoding it declares.
                reader = std::make_unique<TextReader>(std::move(payload.body), QString::fromUtf8(name), 1, reading.encoding,
                                                      declaredByLabel(payload.charset));
            } catch (const CopyError &) {
                throw;
            } catch (const Error &) {
                if (warc.failure())
                    throw *warc.failure();
                recordError(payload.top ? payload.top->errorString() : QString());
                continue;
            }
            warc.finish(record); // its place as stored, and damage behind it
            format.setRecord(name, &record);
            runReader(name, *reader, passes, format, lines, report, handOn);
        }
    } catch (const archive::ArchiveError &e) {
        report.unreadable = true;
        report.unreadableName = input.name();
        addError(report, input.name() + ": " + e.text().toLocal8Bit());
    }
    format.setRecord(input.name(), nullptr);
}

// A large gzip-compressed archive read in its turn by the executor's
// workers and this thread: each reads from a guessed member start on until
// it reaches a later guess at a record's member start; the parts that join
// from the file's start on are handed on in order, the others (a guess that
// was no member) dropped.
class ArchiveParts final : public Executor::Job {
public:
    struct Reading {
        const Input &input;
        archive::InputForm &form;
        const std::vector<Pass> &passes;
        const OutputForm &outputForm;
        bool lines;
        const cli::Reading &reading;
    };

    ArchiveParts(const Reading &what, Executor &executor, std::vector<qint64> starts)
        : m_what(what), m_executor(executor), m_threads(executor.workers() + 1), m_starts(std::move(starts)),
          m_parts(m_starts.size())
    {
    }

    // Hands the parts on in order; this thread reads parts too while it waits.
    void run(ReportSink &sink)
    {
        {
            const Executor::Lend lend(m_executor, *this);
            // No more claims once this ends, however (the lend then waits
            // for the parts in progress).
            const auto stop = qScopeGuard([&] {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            });
            for (size_t k = 0; k < m_parts.size() && waitFor(k);)
                k = handOn(k, sink);
        }
        if (m_failure)
            throw *m_failure;
    }

    bool runOne() override
    {
        size_t k;
        {
            std::lock_guard lock(m_mutex);
            if (!claimable())
                return false;
            k = m_next++;
        }
        try {
            read(m_parts[k], m_starts[k]);
        } catch (const Error &e) {
            std::lock_guard lock(m_mutex);
            m_failure = e;
            m_stopping = true;
        }
        {
            std::lock_guard lock(m_mutex);
            m_parts[k].done = true;
        }
        m_changed.notify_all();
        return true;
    }

private:
    struct Part {
        InputReport report;
        qint64 end = -1; // where it stopped: a later start, the file's end, or -1 at damage
        bool done = false;
    };

    // A few parts ahead of the one handed on, which bounds the memory.
    bool claimable() const
    {
        return !m_stopping && m_next < std::min(m_parts.size(), m_handed + size_t(m_threads) + 2);
    }

    // False when a failure ends the run.
    bool waitFor(size_t k)
    {
        std::unique_lock lock(m_mutex);
        while (!m_parts[k].done && !m_failure) {
            if (claimable()) {
                lock.unlock();
                runOne();
                lock.lock();
            } else {
                m_changed.wait(lock, [&] { return m_parts[k].done || m_failure || claimable(); });
            }
        }
        return !m_failure;
    }

    // Hands part k on; the part that follows it.
    size_t handOn(size_t k, ReportSink &sink)
    {
        Part &part = m_parts[k];
        sink.take(part.report);
        part.report = InputReport();
        const auto at = std::lower_bound(m_starts.begin(), m_starts.end(), part.end);
        const size_t following =
            part.end < 0 || at == m_starts.end() || *at != part.end ? m_parts.size() : size_t(at - m_starts.begin());
        {
            std::lock_guard lock(m_mutex);
            for (size_t j = k + 1; j < following; ++j)
                m_parts[j].report = InputReport(); // a guess that was no member's start
            m_handed = following;
        }
        m_executor.wake(m_threads); // more parts may be taken
        m_changed.notify_all();
        return following;
    }

    void read(Part &part, qint64 start)
    {
        archive::CompressedSource source(std::make_unique<archive::RangeSource>(*m_what.form.file, start),
                                         archive::Compression::Gzip, {}, start);
        SnippetFormatter format(m_what.outputForm);
        format.setFile(m_what.input.name());
        const HandOn handOn(part.report, nullptr, true, qsizetype(64) << 10);
        qint64 end = m_what.form.size;
        readRecords(m_what.input, source, &source, m_what.passes, format, m_what.lines, m_what.reading, part.report,
                    handOn, [&](qint64 at) {
                        const qint64 member = at > 0 ? source.memberStartingAt(at) : -1;
                        if (member <= start || !std::binary_search(m_starts.begin(), m_starts.end(), member))
                            return false;
                        end = member;
                        return true;
                    });
        part.end = part.report.unreadable ? -1 : end;
        // A part that waits for its turn holds little: what has gone to the
        // file goes with the rest.
        InputReport &r = part.report;
        if (r.spill && r.output.size() > 0) {
            if (r.spill->write(r.output.view().data(), r.output.size()) != r.output.size())
                throw CopyError(QStringLiteral("Cannot keep output in a temporary file in %1: %2")
                                    .arg(QDir::tempPath(), r.spill->errorString()));
            r.output = OutputBuffer();
        }
    }

    const Reading m_what;
    Executor &m_executor;
    const int m_threads;
    const std::vector<qint64> m_starts;
    std::vector<Part> m_parts;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    size_t m_next = 0;   // parts taken by a thread
    size_t m_handed = 0; // parts before it need no thread
    bool m_stopping = false;
    std::optional<Error> m_failure;
};

// False when the file offers no places to start at.
bool readArchiveInParts(const ArchiveParts::Reading &what, Executor &executor, ReportSink &sink)
{
    std::vector<qint64> starts =
        archive::warcMemberGuesses(*what.form.file, what.form.size, (executor.workers() + 1) * 4);
    if (starts.size() < 2)
        return false;
    ArchiveParts(what, executor, std::move(starts)).run(sink);
    return true;
}

// Archives of at least this size are read by several threads.
constexpr qint64 PartsSize = qint64(8) << 20;

// With an executor (the input read in its turn), its workers read a large
// text or archive in parts.
void runOpened(const Input &input, Opened &opened, const std::vector<Pass> &passes, const OutputForm &form,
               const Reading &reading, Executor *executor, InputReport &report, ReportSink *sink, bool spill = false)
{
    SnippetFormatter format(form);
    format.setFile(input.name());
    // Lines cost a count of the whole text: only -n and --json show them.
    const bool lines = form.lineNumber || form.json;
    const HandOn handOn(report, sink, spill);
    archive::InputForm &a = opened.archive;
    if (opened.text)
        runReader(input.name(), *opened.text, passes, format, lines, report, handOn);
    else if (!(sink && executor && executor->workers() > 0 && a.compressed && a.file && a.file->readsAt()
               && a.size >= PartsSize
               && readArchiveInParts({input, a, passes, form, lines, reading}, *executor, *sink)))
        readRecords(input, *a.source, a.compressed, passes, format, lines, reading, report, handOn);
}

// Reads one input wholly in its turn, on the caller's thread.
void readInTurn(const Input &input, const std::vector<Pass> &passes, const OutputForm &form, const Reading &reading,
                Executor *executor, InputReport &report, ReportSink &sink)
{
    QString failure;
    if (lookAt(input, 0, &failure) == InputKind::Unreadable)
        unreadable(report, input, failure, QString());
    else if (Opened opened = openInput(input, report, executor, reading.encoding))
        runOpened(input, opened, passes, form, reading, executor, report, &sink);
    sink.take(report);
    report.clear();
}

// The executor's workers read the inputs in parallel, each formatting what
// it found into a report kept until its turn; the caller's thread hands the
// reports on in the inputs' order, a batch at a time, and reads inputs
// itself while it waits. Inputs are taken only so many batches ahead of the
// one being handed on, which bounds the memory. An input read in its turn
// lends the same workers to its parts.
class ParallelRun final : public Executor::Job {
public:
    ParallelRun(const std::vector<Input> &inputs, const std::vector<Pass> &passes, Executor &executor,
                const OutputForm &form, const Reading &reading)
        : m_inputs(inputs), m_passes(passes), m_form(form), m_reading(reading), m_slots(inputs.size()),
          m_batches((m_slots.size() + Batch - 1) / Batch), m_left(std::make_unique<std::atomic<int>[]>(m_batches)),
          m_ahead(size_t(std::min(executor.workers() + 1, MostThreads)) + 2), m_executor(executor)
    {
        for (size_t b = 0; b < m_batches; ++b)
            m_left[b] = int(std::min(Batch, m_slots.size() - b * Batch));
        m_lend.emplace(executor, *this);
    }

    ~ParallelRun() override
    {
        std::lock_guard lock(m_mutex);
        m_stop = true; // no more claims; m_lend waits for those in progress
    }

    bool runOne() override { return claim(); }

    void run(ReportSink &sink)
    {
        InputReport inTurn;
        for (size_t b = 0; b < m_batches; ++b) {
            while (m_left[b] > 0) {
                if (claim())
                    continue;
                std::unique_lock lock(m_mutex);
                m_batchDone.wait(lock, [&] { return m_left[b] == 0; });
            }
            qsizetype freed = 0;
            std::vector<InputReport *> done;
            for (size_t i = b * Batch; i < std::min(m_slots.size(), (b + 1) * Batch); ++i) {
                Slot &slot = m_slots[i];
                if (slot.failure)
                    throw *slot.failure;
                if (slot.report) {
                    freed += held(*slot.report);
                    sink.take(*slot.report);
                    done.push_back(slot.report);
                }
                if (slot.inTurn)
                    readInTurn(m_inputs[i], m_passes, m_form, m_reading, &m_executor, inTurn, sink);
                slot = Slot(); // no worker writes it again
            }
            {
                std::lock_guard lock(m_mutex);
                m_done = b + 1;
                m_held -= freed;
                for (InputReport *r : done) {
                    // A rare large one gives its memory back.
                    if (r->output.capacity() > WorkerReportLimit / 2)
                        *r = InputReport();
                    m_free.push_back(r);
                }
            }
            m_executor.wake(m_executor.workers()); // a batch of places
        }
    }

private:
    // Inputs handed on at once: small pages take microseconds each.
    static constexpr size_t Batch = 64;
    // Bytes of reports kept for later batches before the workers wait.
    static constexpr qsizetype HeldLimit = qsizetype(16) << 20;
    // Inputs read at once: each holds an input and a report, so more would
    // only take memory.
    static constexpr int MostThreads = 16;

    struct Slot {
        InputReport *report = nullptr; // read by a worker, waiting for its turn
        bool inTurn = false;           // to be read in its turn
        std::optional<Error> failure;  // reading failed so that the run ends, in its turn
    };

    static qsizetype held(const InputReport &r) { return r.output.size() + r.errors.size(); }

    // Takes the next input and reads it; false when none may be taken yet.
    bool claim()
    {
        size_t i;
        InputReport *report;
        {
            std::unique_lock lock(m_mutex);
            const auto mayTake = [&] {
                const size_t b = m_next / Batch;
                return b < m_done + m_ahead && (b == m_done || m_held < HeldLimit);
            };
            if (m_stop || m_next >= m_slots.size() || m_inProgress >= MostThreads || !mayTake())
                return false;
            i = m_next++;
            ++m_inProgress;
            if (m_free.empty()) {
                m_reports.emplace_back();
                m_free.push_back(&m_reports.back());
            }
            report = m_free.back();
            m_free.pop_back();
        }
        report->clear();
        read(i, *report);
        const size_t b = i / Batch;
        std::lock_guard lock(m_mutex);
        --m_inProgress;
        if (m_slots[i].report)
            m_held += held(*report);
        else
            m_free.push_back(report);
        if (--m_left[b] == 0)
            m_batchDone.notify_one(); // only the handing thread waits for it
        return true;
    }

    void read(size_t i, InputReport &report)
    {
        Slot &slot = m_slots[i];
        const Input &input = m_inputs[i];
        QString failure;
        switch (lookAt(input, TextReader::BlockSize, &failure)) {
        case InputKind::InTurn:
            slot.inTurn = true;
            return;
        case InputKind::Large:
            // A compressed input or an archive takes one thread whole: read
            // it here, its output kept on disk till its turn. A plain text
            // is read in its turn, in segments by all threads.
            try {
                bool plain = false;
                Opened opened = openInput(input, report, nullptr, m_reading.encoding, &plain);
                if (plain) {
                    slot.inTurn = true;
                    return;
                }
                if (opened)
                    runOpened(input, opened, m_passes, m_form, m_reading, nullptr, report, nullptr, true);
            } catch (const Error &e) {
                slot.failure = e;
                return;
            }
            break;
        case InputKind::Unreadable:
            unreadable(report, input, failure, QString());
            break;
        case InputKind::Small:
            try {
                if (Opened opened = openInput(input, report, nullptr, m_reading.encoding)) {
                    if (opened.text && !opened.text->heldInMemory()) { // it grew, or expanded
                        slot.inTurn = true;
                        return;
                    }
                    runOpened(input, opened, m_passes, m_form, m_reading, nullptr, report, nullptr);
                }
            } catch (const ReportTooLarge &) {
                report = InputReport(); // its memory back
                slot.inTurn = true;
                return;
            } catch (const Error &e) {
                slot.failure = e;
                return;
            }
            break;
        }
        slot.report = &report;
    }

    const std::vector<Input> &m_inputs;
    const std::vector<Pass> &m_passes;
    const OutputForm m_form;
    const Reading m_reading;
    std::vector<Slot> m_slots;
    const size_t m_batches;
    std::unique_ptr<std::atomic<int>[]> m_left; // inputs of each batch not read yet
    const size_t m_ahead;                       // batches
    Executor &m_executor;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_batchDone; // the handing thread waits here
    size_t m_next = 0;
    size_t m_done = 0;
    int m_inProgress = 0; // inputs being read
    qsizetype m_held = 0;
    bool m_stop = false;
    std::deque<InputReport> m_reports; // a few more than the inputs held at once
    std::vector<InputReport *> m_free;
    std::optional<Executor::Lend> m_lend; // last: ends first, waiting for the inputs in progress
};

} // namespace

void runPasses(const std::vector<Input> &inputs, const std::vector<Pass> &passes, int threads, Forced encoding,
               const OutputForm &form, bool warcAll, ReportSink &sink)
{
    // More threads than cores only wait for each other (and enough of them
    // cannot be started at all).
    const int cores = std::max(1, QThread::idealThreadCount());
    threads = threads <= 0 ? cores : std::min(threads, cores);
    const Reading reading{encoding, warcAll};
    // One input: its own segments may go to the threads.
    // The run's one set of workers; this thread is the last of `threads`.
    std::optional<Executor> executor;
    if (threads > 1)
        executor.emplace(threads - 1);
    if (threads == 1 || inputs.size() == 1) {
        InputReport report;
        for (const Input &input : inputs)
            readInTurn(input, passes, form, reading, executor ? &*executor : nullptr, report, sink);
        return;
    }
    ParallelRun(inputs, passes, *executor, form, reading).run(sink);
}

} // namespace pelmora::cli
