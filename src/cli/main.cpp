// pelmora-extract: the extraction passes of Pelmora on files, for scripts.

#include "format.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "passes.h"
#include "summary.h"

#include "core/error.h"
#include "core/extract.h"
#include "core/platform/platform.h"
#include "core/reader.h"
#include "core/settings.h"
#include "core/usertexts.h"
#include "core/writer.h"

#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>


using namespace pelmora;

namespace {

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().append('\n').constData(), stderr);
}

// The input that is the same regular file as `output` (the same device and
// inode, whatever the names; standard input by its descriptor), or none.
// Devices and pipes lose nothing to a write.
const cli::Input *inputThatIs(const platform::FileIdentity &output, const std::vector<cli::Input> &inputs)
{
    for (const cli::Input &in : inputs) {
        const platform::FileStatus input = in.isStandardInput()
                                               ? platform::fileStatus(platform::standardInputBytes())
                                               : platform::fileStatus(in.textName(), nullptr);
        if (input.type == platform::FileStatus::Regular && input.identity == output)
            return &in;
    }
    return nullptr;
}

// A run must not write over a file it is still to read: refused before
// anything is read, for -o and, as cat does, for a standard output that is
// a regular file.
// The message names the files as the system spells them, as the inputs'
// messages do.
QByteArray outputClash(const cli::Options &options, const std::vector<cli::Input> &inputs)
{
    if (!options.outputPath.isEmpty()) {
        const platform::FileStatus out = platform::fileStatus(options.outputPath, nullptr);
        if (out.type != platform::FileStatus::Regular || !inputThatIs(out.identity, inputs))
            return QByteArray();
        return "pelmora-extract: the output file " + platform::nativeName(options.outputPath)
               + " is also an input file";
    }
    const std::optional<platform::FileIdentity> out = platform::standardOutputFile();
    const cli::Input *input = out ? inputThatIs(*out, inputs) : nullptr;
    if (!input)
        return QByteArray();
    return "pelmora-extract: the input file " + input->name() + " is also the standard output";
}

// Hands what the inputs gave to the writer in large blocks, and their
// messages to standard error.
class Report final : public cli::ReportSink {
public:
    Report(const cli::OutputForm &form, cli::SnippetWriter &out) : m_format(form), m_out(out) {}

    void take(const cli::InputReport &report) override
    {
        totals.add(report);
        if (!report.errors.isEmpty())
            std::fputs(report.errors.constData(), stderr);
        if (report.spill)
            copySpill(*report.spill);
        if (report.output.size() >= Block) {
            flush();
            m_out.write(report.output.view());
            return;
        }
        m_buffer.append(report.output.view());
        if (m_buffer.size() >= Block)
            flush();
    }

    void write(QByteArrayView bytes) override
    {
        if (bytes.isEmpty())
            return;
        flush();
        m_out.write(bytes);
    }

    // Output a thread kept on disk, in the order it came.
    void copySpill(QFile &file)
    {
        flush();
        if (!file.seek(0))
            throw CopyError(QStringLiteral("Cannot read back a temporary file: %1").arg(file.errorString()));
        QByteArray block(Block, Qt::Uninitialized);
        for (qint64 n; (n = file.read(block.data(), block.size())) != 0;) {
            if (n < 0)
                throw CopyError(QStringLiteral("Cannot read back a temporary file: %1").arg(file.errorString()));
            m_out.write(QByteArrayView(block.constData(), n));
        }
    }

    // The summary, then everything to the writer.
    void finish()
    {
        m_format.summary(m_buffer, totals.exported, totals.failed);
        flush();
    }

    cli::Totals totals;

private:
    static constexpr qsizetype Block = qsizetype(1) << 20;

    void flush()
    {
        m_out.write(m_buffer.view());
        m_buffer.clear();
    }

    cli::SnippetFormatter m_format;
    cli::SnippetWriter &m_out;
    OutputBuffer m_buffer;
};

} // namespace

int main(int argc, char **argv)
{
    platform::useBinaryStandardStreams(); // the same bytes as elsewhere
    std::vector<std::filesystem::path> names;
    cli::ParsedArguments parsed = cli::parseArguments(platform::commandLineArguments(argc, argv, &names));
    cli::Options &options = parsed.options;
    if (!parsed.error.isEmpty()) {
        printError(QStringLiteral("pelmora-extract: %1\nTry 'pelmora-extract --help' for more information.")
                       .arg(parsed.error));
        return 2;
    }
    if (options.help || options.version) {
        const QString text = options.help ? cli::usageText() : cli::versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    // The output's name as the system spells it, which need not be valid text.
    if (!options.outputPath.isEmpty() && options.outputArg >= 0 && size_t(options.outputArg) < names.size())
        options.outputPath = platform::nameText(names[size_t(options.outputArg)].native().substr(size_t(options.outputFrom)));
    std::vector<cli::Input> inputs;
    try {
        inputs = cli::collectInputs(options, names);
    } catch (const Error &e) {
        printError(QStringLiteral("pelmora-extract: ") + e.text());
        return 2;
    }
    if (const QByteArray clash = outputClash(options, inputs); !clash.isEmpty()) {
        std::fputs((clash + '\n').constData(), stderr);
        return 2;
    }

    std::vector<CustomPass> stored;
    if (options.custom) {
        try {
            const SettingsStore store;
            // The window reads such a file as empty; a script wants to know.
            if (const QString why = store.readError(); !why.isEmpty()) {
                printError(QStringLiteral("pelmora-extract: cannot read the settings file %1: %2")
                               .arg(SettingsStore::filePath(), why));
                return 2;
            }
            stored = readCustomExport(store).passes;
        } catch (const Error &e) {
            printError(QStringLiteral("pelmora-extract: %1 (%2)").arg(e.text(), SettingsStore::medium()));
            return 2;
        }
    }
    const std::vector<cli::Pass> passes = options.passes(stored);
    cli::OutputForm form = options.form;
    form.fileName = options.showFileNames();
    cli::Totals totals;
    try {
        {
            cli::SnippetWriter out(options.outputPath);
            Report report(form, out);
            cli::runPasses(inputs, passes, options.threads, options.encoding, form, options.warcAll, report);
            report.finish();
            out.finish();
            totals = report.totals;
        }
        // Behind the output: a summary that is there tells of an output that is whole.
        totals.inputs = qint64(inputs.size());
        if (!options.summaryPath.isEmpty())
            cli::writeSummary(options.summaryPath, totals);
    } catch (const Error &e) {
        printError(QStringLiteral("pelmora-extract: ") + e.text());
        return 2;
    } catch (const std::system_error &e) { // a thread the system would not start
        printError(QStringLiteral("pelmora-extract: cannot start a thread: ") + QString::fromLocal8Bit(e.what()));
        return 2;
    }
    if (!options.quiet)
        printError(countsText(totals.exported, totals.failed));
    return !totals.unreadable.empty() ? 2 : totals.brokenTag && !options.brokenOk ? 1 : 0;
}
