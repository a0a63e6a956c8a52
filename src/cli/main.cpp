// pelmora-extract: the extraction passes of Pelmora on files, for scripts.

#include "format.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "passes.h"
#include "passes.h"

#include "core/error.h"
#include "core/extract.h"
#include "core/platform/platform.h"
#include "core/reader.h"
#include "core/settings.h"
#include "core/writer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

using namespace pelmora;

namespace {

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().append('\n').constData(), stderr);
}

// "pelmora-extract: NAME: TEXT", the name as its bytes.
void printError(const QByteArray &name, const QString &text)
{
    std::fputs(("pelmora-extract: " + name + ": " + text.toLocal8Bit() + '\n').constData(), stderr);
}

// The arguments without the program name. Windows gives them in UTF-16
// only through its own call; elsewhere they are in the locale's encoding.
// `names` gets them as the system spells them, for file names that are no
// valid text.
QStringList arguments(int argc, char **argv, std::vector<std::filesystem::path> *names)
{
    QStringList args;
#ifdef _WIN32
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            args << QString::fromWCharArray(wide[i]);
            names->emplace_back(wide[i]);
        }
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
        names->emplace_back(argv[i]);
    }
#endif
    return args;
}

// The input among `files` that is the same regular file as `output` (the
// same device and inode, whatever the names), or an empty string. Devices
// and pipes lose nothing to a write.
QString inputThatIs(const platform::FileIdentity &output, const QStringList &files)
{
    for (const QString &f : files) {
        const platform::FileStatus input = platform::fileStatus(f, nullptr);
        if (input.type == platform::FileStatus::Regular && input.identity == output)
            return f;
    }
    return QString();
}

// A run must not write over a file it is still to read: refused before
// anything is read, for -o and, as cat does, for a standard output that is
// a regular file.
QString outputClash(const cli::Options &options, const QStringList &files)
{
    if (!options.outputPath.isEmpty()) {
        const platform::FileStatus out = platform::fileStatus(options.outputPath, nullptr);
        if (out.type != platform::FileStatus::Regular || inputThatIs(out.identity, files).isEmpty())
            return QString();
        return QStringLiteral("pelmora-extract: the output file %1 is also an input file").arg(options.outputPath);
    }
    const std::optional<platform::FileIdentity> out = platform::standardOutputFile();
    const QString input = out ? inputThatIs(*out, files) : QString();
    if (input.isEmpty())
        return QString();
    return QStringLiteral("pelmora-extract: the input file %1 is also the standard output").arg(input);
}

struct Totals {
    qint64 exported = 0;
    qint64 failed = 0;
    bool brokenTag = false;
};

// Formats what the passes meet into one buffer, handed to the writer in
// large blocks, and reports the broken tags and the unreadable inputs.
class Report final : public cli::PassEvents {
public:
    Report(const cli::OutputForm &form, cli::SnippetWriter &out)
        : m_format(form), m_out(out), m_lines(form.lineNumber || form.json)
    {
    }

    void passStarted(const cli::Input &input, const cli::Pass &pass) override
    {
        m_format.setFile(input.name());
        m_format.setPass(pass);
    }
    void snippet(const cli::FoundSnippet &s) override
    {
        m_format.snippet(m_buffer, s);
        if (m_buffer.size() >= (1 << 20))
            flush();
    }
    void passEnded(const cli::Input &input, const FilePassResult &result) override
    {
        totals.exported += result.exported;
        totals.failed += result.failed;
        if (result.brokenTag) {
            totals.brokenTag = true;
            m_format.broken(m_buffer, result.brokenLine, result.brokenOffset);
            printError(input.name() + ':' + QByteArray::number(result.brokenLine + 1),
                       QStringLiteral("An error occurred, possibly due to a broken tag"));
        }
    }
    void unreadable(const cli::Input &input, const QString &message) override
    {
        if (!input.failure.isEmpty())
            printError(input.name(), input.failure);
        else
            printError(QStringLiteral("pelmora-extract: ") + message);
        anyUnreadable = true;
    }
    // Lines cost a count of the whole text: only -n and --json show them.
    bool wantsLines() const override { return m_lines; }

    // The summary, then everything to the writer.
    void finish()
    {
        m_format.summary(m_buffer, totals.exported, totals.failed);
        flush();
    }

    Totals totals;
    bool anyUnreadable = false;

private:
    void flush()
    {
        m_out.write(m_buffer.view());
        m_buffer.clear();
    }

    cli::SnippetFormatter m_format;
    cli::SnippetWriter &m_out;
    cli::OutputBuffer m_buffer;
    bool m_lines;
};

} // namespace

int main(int argc, char **argv)
{
    platform::useBinaryStandardStreams(); // the same bytes as elsewhere
    std::vector<std::filesystem::path> names;
    const cli::ParsedArguments parsed = cli::parseArguments(arguments(argc, argv, &names));
    const cli::Options &options = parsed.options;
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

    const std::vector<cli::Input> inputs = cli::collectInputs(options, names);
    QStringList files;
    for (const cli::Input &input : inputs)
        if (!input.isStandardInput())
            files << input.textName();
    if (const QString clash = outputClash(options, files); !clash.isEmpty()) {
        printError(clash);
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
    Totals totals;
    bool unreadable = false;
    try {
        cli::SnippetWriter out(options.outputPath);
        Report report(form, out);
        cli::runPasses(inputs, passes, options.threads, report);
        report.finish();
        out.finish();
        totals = report.totals;
        unreadable = report.anyUnreadable;
    } catch (const Error &e) {
        printError(QStringLiteral("pelmora-extract: ") + e.text());
        return 2;
    }
    if (!options.quiet)
        printError(QStringLiteral("Exported: %1   Failed: %2").arg(totals.exported).arg(totals.failed));
    return unreadable ? 2 : totals.brokenTag ? 1 : 0;
}
