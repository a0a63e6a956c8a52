#pragma once

#include "core/custompasses.h"
#include "core/markers.h"
#include "core/textfile.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace pelmora::cli {

struct Pass {
    QString start;
    QString end;
};

// How a snippet is written: the prefixes in front of it, and what ends it.
struct OutputForm {
    bool fileName = false;   // -H
    bool lineNumber = false; // -n
    bool byteOffset = false; // -b
    bool null = false;       // -0: a NUL byte ends each snippet
    bool json = false;       // --json: JSON Lines instead of all the above
    bool crlf = false;       // line breaks as CR LF
};

struct Options {
    std::array<bool, FixedPairs.size()> fixed{}; // by FixedPass
    std::vector<Pass> pairs;                     // --pair, in the order given
    bool custom = false; // --custom: add the passes the Custom Export dialog last stored
    QStringList files;   // "-" is standard input; none given means "-"
    std::vector<qsizetype> fileArgs; // where each of them stands in the arguments
    QString outputPath;  // empty: standard output
    qsizetype outputArg = -1; // the argument that holds its name, which begins there at
    qsizetype outputFrom = 0; // this character (behind "--output=" or "-o")
    OutputForm form;
    std::optional<bool> withFileName; // -H / --no-filename, when given
    bool quiet = false;
    bool recursive = false;
    QStringList include; // globs for the files a walk finds
    QStringList exclude;
    QString filesFrom;         // --files-from or --files0-from: a list of names ("-": standard input)
    bool filesFromNul = false; // its names end with NUL
    struct Shard {
        qint64 index = 0;
        qint64 count = 1;
    } shard;                   // the slice of the inputs read
    bool warcAll = false;      // every payload of an archive, whatever its type
    QString summaryPath;       // empty: no summary
    bool brokenOk = false;     // broken tags alone do not fail the run
    int threads = 0; // 0: one per core
    std::optional<TextEncoding> encoding; // -E: every input read in it
    bool help = false;
    bool version = false;

    // The passes to run on each file: the fixed ones chosen here or in
    // `stored` (each once, in their own order), then the stored user pair,
    // then the pairs.
    std::vector<Pass> passes(const std::vector<CustomPass> &stored = {}) const;
    // -H unless --no-filename: given, or several inputs, -R or a list.
    bool showFileNames() const;
};

struct ParsedArguments {
    Options options;
    QString error; // empty when the command line is sound
};

// `args` without the program name.
ParsedArguments parseArguments(const QStringList &args);

QString usageText();
QString versionText();

} // namespace pelmora::cli
