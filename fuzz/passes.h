/*
 * Two pass results are compared field by field and snippet by snippet; if they differ, both are
 * turned into text for the message and fail() aborts the process.
 */
#pragma once

// Comparing and showing the results of passes, for the targets that check
// one pass against another.

#include "input.h"

#include "core/extract.h"

#include <QString>

namespace fuzz {

inline QString describe(const pelmora::PassResult &r)
{
    QString d = QStringLiteral("exported %1 failed %2 broken %3@%4 line %5 |")
                    .arg(r.exported).arg(r.failed).arg(r.brokenTag).arg(r.brokenOffset).arg(r.brokenLine);
    // A snippet at offset 5 with size 12 starts as "5+12"; with no snippets the text ends at the
    // bar.
    for (const pelmora::Snippet &s : r.snippets)
        d += QStringLiteral(" %1+%2 len %3 line %4").arg(s.offset).arg(s.size).arg(s.length).arg(s.line);
    return d;
}

inline bool sameSnippet(const pelmora::Snippet &a, const pelmora::Snippet &b)
{
    return a.offset == b.offset && a.size == b.size && a.length == b.length && a.line == b.line;
}

inline bool sameResult(const pelmora::PassResult &a, const pelmora::PassResult &b)
{
    // The snippet counts must match before the loop, which indexes b by a's size.
    if (a.exported != b.exported || a.failed != b.failed || a.brokenTag != b.brokenTag
        || a.brokenOffset != b.brokenOffset || a.brokenLine != b.brokenLine
        || a.snippets.size() != b.snippets.size())
        return false;
    // Compared by position, so the same snippets in another order differ.
    for (size_t i = 0; i < a.snippets.size(); ++i)
        if (!sameSnippet(a.snippets[i], b.snippets[i]))
            return false;
    return true;
}

// Fails `what`, showing both, unless they are the same.
inline void expectSame(const pelmora::PassResult &got, const pelmora::PassResult &want, const char *what)
{
    // The texts are built only on a mismatch.
    if (!sameResult(got, want))
        fail(what, QStringLiteral("\n got:  %1\n want: %2").arg(describe(got), describe(want)));
}

} // namespace fuzz
