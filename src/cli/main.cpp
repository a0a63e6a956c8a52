// pelmora-extract: the extraction passes of Pelmora on files, for scripts.

#include "options.h"
#include "output.h"
#include "source.h"

#include "core/error.h"
#include "core/extract.h"
#include "core/platform/platform.h"
#include "core/settings.h"

#include <QFileInfo>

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

// The output file would be emptied before that input is read.
bool outputIsAnInput(const cli::Options &options)
{
    if (options.outputPath.isEmpty())
        return false;
    const QString out = QFileInfo(options.outputPath).canonicalFilePath();
    if (out.isEmpty()) // does not exist yet
        return false;
    return std::any_of(options.files.begin(), options.files.end(),
                       [&out](const QString &f) { return QFileInfo(f).canonicalFilePath() == out; });
}

struct Totals {
    qint64 exported = 0;
    qint64 failed = 0;
    bool brokenTag = false;
};

void extractFile(const QString &name, const cli::SourceText &text, const std::vector<cli::Pass> &passes,
                 cli::SnippetWriter &out, Totals &totals)
{
    const QByteArrayView bytes = text.bytes();
    const LineBreaks breaks = text.lineBreaks();
    for (const cli::Pass &pass : passes) {
        const auto found = [&](const Snippet &s) {
            if (s.copied())
                out.write(bytes.sliced(s.offset, s.size), breaks);
        };
        const PassResult result = extractTags(bytes, text.units(), pass.start, pass.end, found, breaks);
        totals.exported += result.exported;
        totals.failed += result.failed;
        if (result.brokenTag) {
            totals.brokenTag = true;
            printError(QStringLiteral("%1:%2: An error occurred, possibly due to a broken tag")
                           .arg(name)
                           .arg(result.brokenLine + 1));
        }
    }
}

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

    if (outputIsAnInput(options)) {
        printError(QStringLiteral("pelmora-extract: the output file %1 is also an input file")
                       .arg(options.outputPath));
        return 2;
    }

    std::vector<CustomPass> stored;
    if (options.custom) {
        try {
            stored = readCustomExport(SettingsStore()).passes;
        } catch (const Error &e) {
            printError(QStringLiteral("pelmora-extract: %1 (%2)").arg(e.text(), SettingsStore::medium()));
            return 2;
        }
    }
    const std::vector<cli::Pass> passes = options.passes(stored);
    const bool loneLfAllowed = std::none_of(passes.begin(), passes.end(), [](const cli::Pass &p) {
        return cli::holdsLineBreak(p.start) || cli::holdsLineBreak(p.end);
    });
    Totals totals;
    bool unreadable = false;
    try {
        cli::SnippetWriter out(options.outputPath, options.crlf);
        for (const QString &name : options.files) {
            std::optional<cli::SourceText> text;
            try {
                text.emplace(name, loneLfAllowed);
            } catch (const Error &e) {
                printError(e.text());
                unreadable = true;
                continue;
            }
            extractFile(name, *text, passes, out, totals);
        }
        out.finish();
    } catch (const Error &e) {
        printError(e.text());
        return 2;
    }
    printError(QStringLiteral("Exported: %1   Failed: %2").arg(totals.exported).arg(totals.failed));
    return unreadable ? 2 : totals.brokenTag ? 1 : 0;
}
