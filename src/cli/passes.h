#pragma once

#include "found.h"
#include "input.h"
#include "options.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace pelmora::cli {

// What the passes over the inputs meet, in the order of the inputs and of
// the passes, whatever the number of threads.
class PassEvents {
public:
    virtual ~PassEvents() = default;
    virtual void passStarted(const Input &input, const Pass &pass) = 0;
    virtual void snippet(const FoundSnippet &snippet) = 0; // copied and failed ones
    virtual void passEnded(const Input &input, const FilePassResult &result) = 0;
    // Its failure, or the message of the reader.
    virtual void unreadable(const Input &input, const QString &message) = 0;
    // Whether the snippets need their lines, which cost a count of the whole
    // text; without, a snippet's line may be -1 (a broken tag's never is).
    virtual bool wantsLines() const { return true; }
};

// Runs every pass over each input, `threads` inputs at once (0: one per
// core); one whose failure is known already is only reported. Each input is
// read once to learn its encoding, then once per pass; an input small enough
// to be held is read only once.
// Raises CopyError when an input's copy cannot be written, which ends the
// run.
void runPasses(const std::vector<Input> &inputs, const std::vector<Pass> &passes, int threads,
               PassEvents &events);

} // namespace pelmora::cli
