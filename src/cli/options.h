#pragma once

#include "core/custompasses.h"
#include "core/markers.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace pelmora::cli {

struct Pass {
    QString start;
    QString end;
};

struct Options {
    std::array<bool, FixedPairs.size()> fixed{}; // by FixedPass
    std::vector<Pass> pairs;                     // --pair, in the order given
    bool custom = false; // --custom: add the passes the Custom Export dialog last stored
    QStringList files;
    QString outputPath; // empty: standard output
    bool crlf = false;
    int threads = 0; // -j: threads that read; 0: one per core
    bool help = false;
    bool version = false;

    // The passes to run on each file: the fixed ones chosen here or in
    // `stored` (each once, in their own order), then the stored user pair,
    // then the pairs.
    std::vector<Pass> passes(const std::vector<CustomPass> &stored = {}) const;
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
