#pragma once

#include "passes.h"

#include <QByteArray>

#include <vector>

namespace pelmora::cli {

// What a run gave, added up over its inputs' reports.
struct Totals {
    qint64 inputs = 0;
    qint64 records = 0;
    qint64 exported = 0;
    qint64 failed = 0;
    qint64 broken = 0;
    std::vector<QByteArray> unreadable; // the inputs' names, in their order
    bool brokenTag = false;

    void add(const InputReport &report);
};

// The run's totals as one JSON object on a line: version, inputs,
// unreadable (names), records, exported, failed, broken.
QByteArray summaryJson(const Totals &totals);

// Writes it to `path` through the file writer: whole or not at all.
// Raises WriteError.
void writeSummary(const QString &path, const Totals &totals);

} // namespace pelmora::cli
