#pragma once

#include "format.h"
#include "input.h"
#include "options.h"

#include <QByteArray>

#include <memory>

class QTemporaryFile;

#include <vector>

namespace pelmora::cli {

// What the passes over one input give, formatted as the output wants it.
struct InputReport {
    InputReport();
    ~InputReport();
    InputReport(InputReport &&) noexcept;
    InputReport &operator=(InputReport &&) noexcept;

    // Output that came before `output`, when it grew large on a thread
    // that read a whole archive ahead of its turn (an unnamed temporary file).
    std::unique_ptr<QTemporaryFile> spill;
    OutputBuffer output;
    QByteArray errors; // lines for standard error, as the system spells them
    qint64 exported = 0;
    qint64 failed = 0;
    qint64 records = 0; // texts the passes ran over: inputs, or an archive's records
    qint64 broken = 0;  // passes that ended on a broken tag
    bool brokenTag = false;
    bool unreadable = false;
    QByteArray unreadableName; // of the input, when it is unreadable

    // Empties it and keeps its memory.
    void clear();
};

// Takes the reports on the caller's thread, in the order of the inputs. An
// input read in its turn may come in several parts, so a large one is not
// held whole.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void take(const InputReport &report) = 0;
    // Output that follows the last report taken, handed on as it is.
    virtual void write(QByteArrayView bytes) = 0;
};

// The encoding -E gives every input, or none (the reading rule decides).
using Forced = std::optional<TextEncoding>;

// Runs every pass over each input, `threads` inputs at once (0: one per
// core), each read in `encoding` where one is given and formatted in `form`
// by the thread that reads it; one whose
// failure is known already is only reported. Each input is read once to
// learn its encoding, then once per pass; an input small enough to be held
// is read only once. A compressed input is read decompressed; a web
// archive record by record (HTML payloads only, unless `warcAll`).
// Raises CopyError when an input's copy cannot be written, which ends the
// run.
void runPasses(const std::vector<Input> &inputs, const std::vector<Pass> &passes, int threads, Forced encoding,
               const OutputForm &form, bool warcAll, ReportSink &sink);

} // namespace pelmora::cli
