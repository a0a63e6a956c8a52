// bench_engine PAGE [RUNS]: times the parts of an extraction run on one page
// in memory: loading it, and each fixed pass over its bytes read as UTF-8 and
// as Windows-1252, and over the text as UTF-16. Best of RUNS (default 10).
// The passes hand their snippets to a callback, as pelmora-extract does.

#include "core/extract.h"
#include "core/markers.h"
#include "core/textfile.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace pelmora;

namespace {

// Returns the shortest wall time of the runs, the one least disturbed by other work on the
// machine. f returns nothing, so it leaves its result in captured variables, where the last run's
// stays.
double bestMs(int runs, const std::function<void()> &f)
{
    // Larger than any real time, so the first run replaces it; it would come back unchanged for
    // zero runs, which main rules out.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// A negative count leaves the snippet column out, while a pass that found 0 still prints it.
void report(const char *what, double ms, qsizetype bytes, qsizetype snippets = -1)
{
    // Decimal gigabytes: 5,000,000 bytes in 2 ms are 2,500,000 bytes per ms, printed as 2.50 GB/s.
    std::printf("  %-34s %8.2f ms %8.2f GB/s", what, ms, bytes / ms / 1e6);
    if (snippets >= 0)
        std::printf(" %9lld snippets", static_cast<long long>(snippets));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: bench_engine PAGE [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // atoi gives 0 for text that is no number, which max turns into one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    ByteText text;
    const double loadMs = bestMs(runs, [&] { text = loadByteText(path); });
    // Decoded once, outside the timings, so the UTF-16 passes measure only the scan.
    const QString wide = decodeUnits(text.bytes, text.units());
    std::printf("%s: %lld bytes, best of %d runs\n", argv[1], static_cast<long long>(text.bytes.size()), runs);
    report("loadByteText", loadMs, text.bytes.size());
    QFile file(path);
    const QByteArray raw = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    bool valid = false;
    const double validMs = bestMs(runs, [&] { valid = isValidUtf8(raw); });
    report(valid ? "isValidUtf8 (valid)" : "isValidUtf8 (not valid)", validMs, raw.size());

    const struct {
        const char *name;
        std::function<PassResult(const MarkerPair &, const SnippetFound &)> run;
        // In bytes, so a UTF-16 text counts two for each unit.
        qsizetype size;
    } kinds[] = {
        {"utf-8",
         [&](const MarkerPair &p, const SnippetFound &f) {
             return extractTags(text.bytes, ByteUnits::Utf8, p.start, p.end, f);
         },
         text.bytes.size()},
        {"windows-1252",
         [&](const MarkerPair &p, const SnippetFound &f) {
             return extractTags(text.bytes, ByteUnits::Windows1252, p.start, p.end, f);
         },
         text.bytes.size()},
        {"utf-16", [&](const MarkerPair &p, const SnippetFound &f) { return extractTags(wide, p.start, p.end, f); },
         wide.size() * 2},
    };
    // Indexed by the pass's enumerator value, so the order here must follow FixedPass.
    const char *passNames[] = {"anchors", "images", "list items", "rows", "cells"};
    for (const auto &kind : kinds) {
        std::printf("%s:\n", kind.name);
        for (const MarkerPair &pair : FixedPairs) {
            qsizetype found = 0;
            const double ms = bestMs(runs, [&] {
                // Reset for each run; otherwise ten runs over 300 anchors would report 3000.
                found = 0;
                kind.run(pair, [&found](const Snippet &) { ++found; });
            });
            report(passNames[int(pair.pass)], ms, kind.size, found);
        }
    }
    return 0;
}
