#pragma once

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
    QStringList files;
    QString outputPath; // empty: standard output
    bool crlf = false;
    bool help = false;
    bool version = false;

    // The passes to run on each file: the chosen fixed ones in their own
    // order, then the pairs. Other sources of passes go here too.
    std::vector<Pass> passes() const;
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
