// pelmora-extract: the extraction passes of Pelmora on files, for scripts.

#include "options.h"
#include "output.h"
#include "passes.h"

#include "core/error.h"
#include "core/extract.h"
#include "core/platform/platform.h"
#include "core/reader.h"
#include "core/settings.h"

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

// The arguments without the program name. Windows gives them in UTF-16
// only through its own call; elsewhere they are in the locale's encoding.
QStringList arguments(int argc, char **argv)
{
    QStringList args;
#ifdef _WIN32
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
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
QString outputClash(const cli::Options &options)
{
    if (!options.outputPath.isEmpty()) {
        const platform::FileStatus out = platform::fileStatus(options.outputPath, nullptr);
        if (out.type != platform::FileStatus::Regular || inputThatIs(out.identity, options.files).isEmpty())
            return QString();
        return QStringLiteral("pelmora-extract: the output file %1 is also an input file").arg(options.outputPath);
    }
    const std::optional<platform::FileIdentity> out = platform::standardOutputFile();
    const QString input = out ? inputThatIs(*out, options.files) : QString();
    if (input.isEmpty())
        return QString();
    return QStringLiteral("pelmora-extract: the input file %1 is also the standard output").arg(input);
}

struct Totals {
    qint64 exported = 0;
    qint64 failed = 0;
    bool brokenTag = false;
};

// Writes the copied snippets and reports the broken tags as the passes meet them.
class Report final : public cli::PassEvents {
public:
    explicit Report(cli::SnippetWriter &out) : m_out(out) {}

    void passStarted(const QString &, const cli::Pass &) override {}
    void snippet(const cli::FoundSnippet &s) override
    {
        if (s.copied)
            m_out.write(s);
    }
    void passEnded(const QString &name, const FilePassResult &result) override
    {
        totals.exported += result.exported;
        totals.failed += result.failed;
        if (result.brokenTag) {
            totals.brokenTag = true;
            printError(QStringLiteral("%1:%2: An error occurred, possibly due to a broken tag")
                           .arg(cli::displayName(name))
                           .arg(result.brokenLine + 1));
        }
    }
    void unreadable(const QString &, const QString &message) override
    {
        printError(message);
        anyUnreadable = true;
    }
    bool wantsLines() const override { return false; } // only a broken tag's

    Totals totals;
    bool anyUnreadable = false;

private:
    cli::SnippetWriter &m_out;
};

} // namespace

int main(int argc, char **argv)
{
    platform::useBinaryStandardStreams(); // the same bytes as elsewhere
    const cli::ParsedArguments parsed = cli::parseArguments(arguments(argc, argv));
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

    if (const QString clash = outputClash(options); !clash.isEmpty()) {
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
    Totals totals;
    bool unreadable = false;
    try {
        cli::SnippetWriter out(options.outputPath, options.crlf);
        Report report(out);
        cli::runPasses(options.files, passes, options.threads, report);
        out.finish();
        totals = report.totals;
        unreadable = report.anyUnreadable;
    } catch (const Error &e) {
        printError(e.text());
        return 2;
    }
    printError(QStringLiteral("Exported: %1   Failed: %2").arg(totals.exported).arg(totals.failed));
    return unreadable ? 2 : totals.brokenTag ? 1 : 0;
}
