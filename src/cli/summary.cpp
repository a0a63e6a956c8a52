/*
 * Adds up the reports of a run and renders the sums as one line of JSON, which can go to a file.
 * Totals::add folds in one report at a time and leaves the inputs count alone. writeSummary passes
 * the text of summaryJson to a FileWriter and ends with commit.
 */
#include "summary.h"

#include "format.h"

#include "core/textfile.h"
#include "core/writer.h"

namespace pelmora::cli {

// Only the last name kept is compared, so the parts of one input must arrive one after another.
void Totals::add(const InputReport &report)
{
    records += report.records;
    exported += report.exported;
    failed += report.failed;
    broken += report.broken;
    brokenTag = brokenTag || report.brokenTag;
    // An input read in its turn comes in parts: it is named once.
    if (report.unreadable && (unreadable.empty() || unreadable.back() != report.unreadableName))
        unreadable.push_back(report.unreadableName);
}

QByteArray summaryJson(const Totals &totals)
{
    OutputBuffer out;
    const auto number = [&out](const char *key, qint64 n) {
        out.append(key);
        out.append(QByteArray::number(n));
    };
    out.appendLiteral("{\"version\":");
    appendJsonString(out, QByteArrayLiteral(PELMORA_VERSION), TextEncoding::Utf8);
    number(",\"inputs\":", totals.inputs);
    out.appendLiteral(",\"unreadable\":[");
    for (size_t i = 0; i < totals.unreadable.size(); ++i) {
        if (i)
            out.append(',');
        const QByteArray &name = totals.unreadable[i];
        // A name that is not UTF-8 goes through QString, which puts U+FFFD for the bad bytes, so
        // the JSON stays UTF-8.
        appendJsonString(out, isValidUtf8(name) ? name : QString::fromUtf8(name).toUtf8(), TextEncoding::Utf8);
    }
    out.append(']');
    number(",\"records\":", totals.records);
    number(",\"exported\":", totals.exported);
    number(",\"failed\":", totals.failed);
    number(",\"broken\":", totals.broken);
    out.appendLiteral("}\n");
    return out.view().toByteArray();
}

void writeSummary(const QString &path, const Totals &totals)
{
    FileWriter file(path, FileWriter::RemoveOnSignal);
    file.write(summaryJson(totals));
    file.commit();
}

} // namespace pelmora::cli
