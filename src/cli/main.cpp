// pelmora-extract: the extraction passes of Pelmora on files, for scripts.

#include "format.h"
#include "input.h"
#include "options.h"
#include "output.h"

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

// The input among `files` that is the same file as `output` (the same
// device and inode, whatever the names), or an empty string.
QString inputThatIs(const platform::FileIdentity &output, const QStringList &files)
{
    for (const QString &f : files) {
        const platform::FileStatus input = platform::fileStatus(f, nullptr);
        if (input.type != platform::FileStatus::Missing && input.identity == output)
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
        if (out.type == platform::FileStatus::Missing || inputThatIs(out.identity, files).isEmpty())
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

// Keeps the formatted output in one buffer, handed to the writer in large
// blocks.
struct FormattedOutput {
    cli::SnippetFormatter format;
    cli::SnippetWriter &writer;
    cli::OutputBuffer buffer;

    void flushIfFull()
    {
        if (buffer.size() >= (1 << 20))
            flush();
    }
    void flush()
    {
        writer.write(buffer.view());
        buffer.clear();
    }
};

void printError(const QByteArray &name, const QString &text)
{
    std::fputs(("pelmora-extract: " + name + ": " + text.toLocal8Bit() + '\n').constData(), stderr);
}

// Each pass reads the file once more: nothing needs holding for a later pass.
void extractFile(const QByteArray &name, TextReader &text, const std::vector<cli::Pass> &passes,
                 FormattedOutput &out, Totals &totals)
{
    out.format.setFile(name);
    for (const cli::Pass &pass : passes) {
        out.format.setPass(pass);
        const auto found = [&](const cli::FoundSnippet &s) {
            out.format.snippet(out.buffer, s);
            out.flushIfFull();
        };
        const FilePassResult result = text.pass(pass.start, pass.end, found);
        totals.exported += result.exported;
        totals.failed += result.failed;
        if (result.brokenTag) {
            totals.brokenTag = true;
            out.format.broken(out.buffer, result.brokenLine, result.brokenOffset);
            printError(name + ':' + QByteArray::number(result.brokenLine + 1),
                       QStringLiteral("An error occurred, possibly due to a broken tag"));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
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
            stored = readCustomExport(SettingsStore()).passes;
        } catch (const Error &e) {
            printError(QStringLiteral("pelmora-extract: %1 (settings file %2)")
                           .arg(e.text(), SettingsStore::filePath()));
            return 2;
        }
    }
    const std::vector<cli::Pass> passes = options.passes(stored);
    cli::OutputForm form = options.form;
    form.fileName = options.showFileNames();
    Totals totals;
    bool unreadable = false;
    try {
        cli::SnippetWriter writer(options.outputPath);
        FormattedOutput out{cli::SnippetFormatter(form), writer, {}};
        for (const cli::Input &input : inputs) {
            if (!input.failure.isEmpty()) {
                printError(input.name(), input.failure);
                unreadable = true;
                continue;
            }
            std::optional<TextReader> text;
            try {
                text.emplace(std::make_unique<FileSource>(input.isStandardInput() ? "-" : input.path), QString::fromUtf8(input.name()));
            } catch (const CopyError &) {
                throw;
            } catch (const Error &e) {
                printError(QStringLiteral("pelmora-extract: ") + e.text());
                unreadable = true;
                continue;
            }
            try {
                extractFile(input.name(), *text, passes, out, totals);
            } catch (const CopyError &) {
                throw;
            } catch (const WriteError &) {
                throw;
            } catch (const Error &e) { // the input failed while it was read
                printError(QStringLiteral("pelmora-extract: ") + e.text());
                unreadable = true;
            }
        }
        out.format.summary(out.buffer, totals.exported, totals.failed);
        out.flush();
        writer.finish();
    } catch (const Error &e) {
        printError(QStringLiteral("pelmora-extract: ") + e.text());
        return 2;
    }
    if (!options.quiet)
        printError(QStringLiteral("Exported: %1   Failed: %2").arg(totals.exported).arg(totals.failed));
    return unreadable ? 2 : totals.brokenTag ? 1 : 0;
}
