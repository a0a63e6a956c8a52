/*
 * Turns the command line into an Options value and prints the help from the same table of option
 * rows. A parser walks the arguments once with a shared cursor: it tells file names from options,
 * looks each option up in the table, gathers its values and stores them, and the first error ends
 * the walk. When neither an input nor a list is named, standard input is filled in afterwards.
 * Which passes run is worked out later from the stored choices, since the Custom Export passes are
 * read from the settings only after parsing.
 */
#include "options.h"

#include "core/extract.h"
#include "core/platform/platform.h"
#include "core/settings.h"

namespace pelmora::cli {

namespace {

// The order of the first five matters: isFixed() takes everything up to Cells as a fixed pass, and
// fixedPassOf() turns the distance from Anchors into a FixedPass. A new option goes behind Cells;
// a new fixed pass must go before or at the end of that group in step with FixedPass, and
// isFixed() must then cover it.
enum class Id {
    Anchors, Images, ListItems, Rows, Cells, Pair, Custom,
    Recursive, Include, Exclude, FilesFrom, Files0From, Shard, WarcAll,
    Output, LineNumber, ByteOffset, WithFileName, NoFileName, Null, Json, Crlf, Quiet, Summary, BrokenOk,
    Encoding, Threads, Help, Version,
};

// One row per option: the parser and the help text both read it.
struct OptionSpec {
    Id id;
    char16_t shortName; // 0: none
    const char *longName;
    int values;         // arguments it takes: 0, 1 or 2
    const char *valueName;  // in the help text
    // Completes "option '--x' needs ...", both when arguments run out and when apply() refuses a
    // value, so it is worded as a noun phrase.
    const char *needs;      // what the error says is missing
    const char *help;       // empty for the fixed passes, whose markers say it
    const char *heading = nullptr; // a new section of the help starts here
};

// The order of the rows is the order of the help text, and a heading is printed before the row
// that carries it. Moving the first row of a section therefore means moving its heading too.
// Parsing does not depend on the order as long as names are unique, because the lookups return the
// first match.
constexpr OptionSpec Specs[] = {
    {Id::Anchors, u'a', "anchors", 0, "", "", "", "Passes (they run in this order, whatever the order of the options,\n"
                                                  "then the --pair passes in the order given):"},
    {Id::Images, u'i', "images", 0, "", "", ""},
    {Id::ListItems, u'l', "list-items", 0, "", "", ""},
    {Id::Rows, u'r', "rows", 0, "", "", ""},
    {Id::Cells, u'c', "cells", 0, "", "", ""},
    {Id::Pair, u'p', "pair", 2, "START END", "a start and an end marker",
     "START to END; may be given several times"},
    {Id::Custom, 0, "custom", 0, "", "",
     "the passes the Custom Export dialog last stored\n(the settings file; see PELMORA_SETTINGS)"},
    {Id::Recursive, u'R', "recursive", 0, "", "",
     "read the files in each directory FILE and below,\nin the byte order of their names", "Input:"},
    {Id::Include, 0, "include", 1, "GLOB", "a pattern",
     "of the files -R finds, read only those whose name\nmatches GLOB; may be given several times"},
    {Id::Exclude, 0, "exclude", 1, "GLOB", "a pattern",
     "of the files -R finds, skip those whose name\nmatches GLOB; may be given several times"},
    {Id::FilesFrom, 0, "files-from", 1, "LIST", "a file name",
     "read the names of the inputs from LIST, one a line\n('-': standard input), behind those given"},
    {Id::Files0From, 0, "files0-from", 1, "LIST", "a file name",
     "the same, the names ended by NUL bytes"},
    {Id::Shard, 0, "shard", 1, "I/N", "I/N with 0 <= I < N",
     "read only the I-th of N near-equal slices of the\ninputs, in their order (from 0): the outputs of\nshards 0 to N-1 in turn are one run's"},
    {Id::WarcAll, 0, "warc-all", 0, "", "",
     "in web archives, read every response and resource,\nnot only HTML and XHTML ones"},
    {Id::Encoding, u'E', "encoding", 1, "LABEL", "an encoding's label",
     "read every input in the encoding LABEL names\n(utf-8, shift_jis, gbk, ...; the labels of the\nEncoding Standard), whatever its marks and\ndeclarations say"},
    {Id::Threads, u'j', "threads", 1, "N", "a number of threads (1 or more)",
     "read with N threads (default: one per core):\nseveral files at once, a large file in parts;\nthe output is the same for any N"},
    {Id::Output, u'o', "output", 1, "FILE", "a file name",
     "write the snippets to FILE, not to standard output\n('-': standard output)", "Output:"},
    {Id::LineNumber, u'n', "line-number", 0, "", "", "put the 1-based line of each snippet before it"},
    {Id::ByteOffset, u'b', "byte-offset", 0, "", "", "put the 0-based offset of its first byte before it"},
    {Id::WithFileName, u'H', "with-filename", 0, "", "",
     "put the file's name before it (the default for\nseveral files or -R)"},
    {Id::NoFileName, 0, "no-filename", 0, "", "", "never put the file's name before it"},
    {Id::Null, u'0', "null", 0, "", "", "end each snippet with a NUL byte, not a line break"},
    {Id::Json, 0, "json", 0, "", "", "write JSON Lines (see the manual page)"},
    {Id::Crlf, 0, "crlf", 0, "", "", "write line breaks as CR LF instead of LF"},
    {Id::Quiet, u'q', "quiet", 0, "", "", "no totals line"},
    {Id::Summary, 0, "summary", 1, "FILE", "a file name",
     "write the run's totals to FILE as one JSON object\n(whole or not at all)"},
    {Id::BrokenOk, 0, "broken-ok", 0, "", "",
     "broken tags alone leave the exit status 0\n(they are still counted and reported)"},
    {Id::Help, u'h', "help", 0, "", "", "show this help and exit", "Other:"},
    {Id::Version, u'V', "version", 0, "", "", "show the version and exit"},
};

// Only meaningful where isFixed() holds. Rows, for example, is 3 behind Anchors and gives
// FixedPass(3), so both enumerations have to list the passes in the same order, FixedPass starting
// from 0.
constexpr FixedPass fixedPassOf(Id id)
{
    return FixedPass(int(id) - int(Id::Anchors));
}

constexpr bool isFixed(Id id)
{
    return id <= Id::Cells;
}

// Rows without a short name hold 0 and are passed over first, so a NUL character in a cluster
// cannot match one of them. The pointer is into the static table and stays valid.
const OptionSpec *byShort(QChar c)
{
    for (const OptionSpec &s : Specs)
        if (s.shortName && s.shortName == c.unicode())
            return &s;
    return nullptr;
}

// The whole name must match, case included: there are no abbreviations, so "--thread" is an
// unknown option.
const OptionSpec *byLong(QStringView name)
{
    for (const OptionSpec &s : Specs)
        if (name == QLatin1String(s.longName))
            return &s;
    return nullptr;
}

class Parser {
public:
    explicit Parser(const QStringList &args) : m_args(args) {}

    // The cursor is moved past an argument before it is handled, so the handlers find it at the
    // option's first value and "m_next - 1" is the argument in hand. The handlers move it on over
    // the values they take.
    ParsedArguments run()
    {
        bool optionsEnd = false;
        while (m_next < m_args.size() && m_result.error.isEmpty()) {
            const QString arg = m_args[m_next++];
            // A lone "-" is an input, not an option, and so is an empty argument. Behind "--"
            // everything is a file name: "-- -a" reads a file called "-a".
            if (optionsEnd || arg == u"-" || !arg.startsWith(u'-')) {
                m_result.options.files << arg;
                // Kept in step with `files`, entry for entry: collectInputs() uses the index to
                // fetch the name as the system spells it, which the text in `files` may not give
                // back.
                m_result.options.fileArgs.push_back(m_next - 1);
            }
            else if (arg == u"--")
                optionsEnd = true;
            else if (arg.startsWith(u"--"))
                longOption(arg);
            else
                shortOptions(arg);
        }
        const Options &o = m_result.options;
        if (m_result.error.isEmpty() && !o.help && !o.version) {
            // With --custom the stored passes are not known yet, so an empty choice cannot be
            // judged here. Help and version need no pass at all.
            if (!o.custom && o.passes().empty())
                m_result.error = QStringLiteral("no pass chosen");
        }
        return m_result;
    }

private:
    void longOption(const QString &arg)
    {
        // The first '=' splits name and value, so a value may hold further ones. In
        // "--encoding=utf-8" it stands at 10: the name is the 8 characters from 2, the value
        // starts at 11.
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionSpec *entry = byLong(name);
        const QString shown = QStringLiteral("--") + name;
        if (!entry)
            fail(QStringLiteral("unknown option '%1'").arg(arg));
        else if (eq >= 0 && entry->values != 1)
            fail(entry->values == 0 ? QStringLiteral("option '%1' takes no value").arg(shown)
                                   : QStringLiteral("option '%1' needs %2 as two arguments").arg(shown, entry->needs));
        else if (eq >= 0)
            apply(*entry, shown, {arg.mid(eq + 1)}, eq + 1);
        else
            take(*entry, shown);
    }

    // A cluster such as -ai; an option with a value takes the rest of the
    // cluster or the next argument, -p the next two.
    void shortOptions(const QString &arg)
    {
        for (qsizetype i = 1; i < arg.size() && m_result.error.isEmpty(); ++i) {
            const OptionSpec *entry = byShort(arg[i]);
            const QString shown = QStringLiteral("-") + arg[i];
            // An option with two values must end its cluster: "-ap START END" works, while "-pa"
            // is refused, and the message then shows the rest of the cluster instead of one
            // character.
            if (!entry || (entry->values == 2 && i + 1 < arg.size())) {
                fail(QStringLiteral("unknown option '-%1'").arg(arg.mid(i, entry ? -1 : 1)));
            } else if (entry->values == 1 && i + 1 < arg.size()) {
                // The rest is taken as it stands, an '=' included: "-j4" gives "4", but "-j=4"
                // gives "=4", which is no number. Nothing is left in the cluster after that, hence
                // the return.
                apply(*entry, shown, {arg.mid(i + 1)}, i + 1);
                return;
            } else {
                take(*entry, shown);
            }
        }
    }

    // The option's values from the arguments that follow it.
    void take(const OptionSpec &entry, const QString &shown)
    {
        if (m_next + entry.values > m_args.size()) {
            fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            return;
        }
        // Values are taken whatever they look like, so "-o --json" names a file "--json". For an
        // option without values the list is empty and the cursor stays.
        const QStringList values = m_args.mid(m_next, entry.values);
        // Moved before apply() is called, because Output records "m_next - 1" as the argument that
        // holds its value.
        m_next += entry.values;
        apply(entry, shown, values);
    }

    // `at`: where a value given in the option's own argument begins in it;
    // -1 when the values are the arguments that follow.
    void apply(const OptionSpec &entry, const QString &shown, const QStringList &values, qsizetype at = -1)
    {
        Options &o = m_result.options;
        // The fixed passes are flags, so giving one twice runs it once. They are all dealt with
        // here and have no case in the switch below.
        if (isFixed(entry.id)) {
            o.fixed[size_t(fixedPassOf(entry.id))] = true;
            return;
        }
        switch (entry.id) {
        // Appended without a look at earlier pairs: the same pair given twice makes two passes.
        case Id::Pair: o.pairs.push_back({values[0], values[1]}); break;
        case Id::Custom: o.custom = true; break;
        case Id::Recursive: o.recursive = true; break;
        case Id::Include: o.include << values[0]; break;
        case Id::Exclude: o.exclude << values[0]; break;
        case Id::FilesFrom:
        case Id::Files0From:
            // An empty `filesFrom` means that no list was given, so an empty name cannot be stored
            // as one.
            if (values[0].isEmpty()) {
                fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            } else if (!o.filesFrom.isEmpty() && o.filesFromNul != (entry.id == Id::Files0From)) {
                fail(QStringLiteral("--files-from and --files0-from cannot be given together"));
            } else {
                o.filesFrom = values[0];
                o.filesFromNul = entry.id == Id::Files0From;
            }
            break;
        case Id::Shard: {
            const QStringList parts = values[0].split(u'/');
            // `ok` carries through both conversions: once one fails, the next is not tried. "1/4"
            // gives {1, 4}; "4/4", "1" and "1/0" are refused. A count of at least 1 is what
            // collectInputs() relies on when it slices.
            bool ok = parts.size() == 2;
            const qint64 index = ok ? parts[0].toLongLong(&ok) : 0;
            const qint64 count = ok ? parts[1].toLongLong(&ok) : 0;
            if (!ok || index < 0 || count < 1 || index >= count)
                fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            else
                o.shard = {index, count};
            break;
        }
        case Id::WarcAll: o.warcAll = true; break;
        case Id::Summary:
            if (values[0].isEmpty())
                fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            o.summaryPath = values[0];
            break;
        case Id::BrokenOk: o.brokenOk = true; break;
        case Id::Encoding:
            // replacement reads no text: it is refused as a page's declaration is.
            o.encoding = encodingForLabel(values[0].toUtf8());
            // An unknown label comes back as no value, so that test has to stand before the
            // dereference.
            if (!o.encoding || *o.encoding == TextEncoding::Replacement)
                fail(QStringLiteral("option '%1': unknown encoding '%2'").arg(shown, values[0]));
            break;
        case Id::Threads: {
            bool ok = false;
            o.threads = values[0].toInt(&ok);
            // Text that is no number, or one too large for an int, clears `ok`; 0 and negative
            // numbers are caught by the comparison.
            if (!ok || o.threads < 1)
                fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            break;
        }
        case Id::Output:
            if (values[0].isEmpty())
                fail(QStringLiteral("option '%1' needs %2").arg(shown, entry.needs));
            // An empty path stands for standard output, which is why an empty value is an error
            // and "-" is turned into one. The last -o wins, as all three fields are replaced
            // together.
            o.outputPath = values[0] == u"-" ? QString() : values[0];
            o.outputArg = m_next - 1;
            // main() cuts the system's spelling of the argument at this place. What stands before
            // the value is option letters or a long name, all ASCII, so the index in the text is
            // also the index there: 9 for "--output=x", 3 for "-aoout.txt".
            o.outputFrom = at < 0 ? 0 : at;
            break;
        case Id::LineNumber: o.form.lineNumber = true; break;
        case Id::ByteOffset: o.form.byteOffset = true; break;
        // Both options set the same optional, so the later one wins; left unset, showFileNames()
        // decides.
        case Id::WithFileName: o.withFileName = true; break;
        case Id::NoFileName: o.withFileName = false; break;
        case Id::Null: o.form.null = true; break;
        case Id::Json: o.form.json = true; break;
        case Id::Crlf: o.form.crlf = true; break;
        case Id::Quiet: o.quiet = true; break;
        case Id::Help: o.help = true; break;
        case Id::Version: o.version = true; break;
        default: break;
        }
    }

    void fail(const QString &message)
    {
        // Keeps the first message, since a later one may only follow from it. Callers go on after
        // a failure, and the loops over arguments and clusters stop at their next test.
        if (m_result.error.isEmpty())
            m_result.error = message;
    }

    // A reference: the list has to outlive the parser.
    const QStringList &m_args;
    qsizetype m_next = 0;
    ParsedArguments m_result;
};

} // namespace

// Fixed passes come first, in the order of FixedPairs, then the stored user pairs, then those of
// --pair. A fixed pass chosen both by option and in the stored export is one flag and runs once;
// user pairs are not merged.
std::vector<Pass> Options::passes(const std::vector<CustomPass> &stored) const
{
    auto chosen = fixed;
    std::vector<Pass> userPairs;
    for (const CustomPass &p : stored) {
        if (p.userPair) {
            userPairs.push_back({p.start, p.end});
            continue;
        }
        // A stored fixed pass is known by its markers, compared exactly. One that equals no entry
        // of FixedPairs sets nothing and is left out.
        for (const MarkerPair &pair : FixedPairs)
            if (p.start == pair.start && p.end == pair.end)
                chosen[size_t(pair.pass)] = true;
    }
    std::vector<Pass> result;
    for (const MarkerPair &pair : FixedPairs)
        if (chosen[size_t(pair.pass)])
            result.push_back({pair.start.toString(), pair.end.toString()});
    result.insert(result.end(), userPairs.begin(), userPairs.end());
    result.insert(result.end(), pairs.begin(), pairs.end());
    return result;
}

bool Options::showFileNames() const
{
    // An explicit choice beats the rule. -R and a list count even if they yield a single input, so
    // the form of the output does not change with the number of files found.
    return withFileName.value_or(files.size() > 1 || recursive || !filesFrom.isEmpty());
}

ParsedArguments parseArguments(const QStringList &args)
{
    ParsedArguments parsed = Parser(args).run();
    if (parsed.options.files.isEmpty() && parsed.options.filesFrom.isEmpty()) {
        parsed.options.files << QStringLiteral("-");
        // No argument stands behind this input, so the index is -1; the entry is still needed to
        // keep both lists the same length.
        parsed.options.fileArgs.push_back(-1);
    }
    return parsed;
}

QString usageText()
{
    QString text = QStringLiteral(
        "Usage: pelmora-extract [options] [FILE...]\n"
        "Copies every stretch of each FILE that runs from a start marker to the next\n"
        "end marker, each on a line of its own. Markers match without regard to case.\n"
        "With no FILE, or for '-', reads standard input. Reads gzip and zstd inputs\n"
        "decompressed, and web archives (WARC) record by record.\n");
    for (const OptionSpec &s : Specs) {
        if (s.heading)
            text += QStringLiteral("\n%1\n").arg(QLatin1String(s.heading));
        // Six characters either way, so the long names line up whether or not there is a short
        // one.
        QString names = s.shortName ? QStringLiteral("  -%1, ").arg(QChar(s.shortName)) : QStringLiteral("      ");
        names += QStringLiteral("--%1").arg(QLatin1String(s.longName));
        if (*s.valueName)
            names += QStringLiteral(" %1").arg(QLatin1String(s.valueName));
        QString help = QLatin1String(s.help);
        if (s.id == Id::Custom && platform::hasRegistry())
            help = QStringLiteral("the passes the Custom Export dialog last stored\n"
                                  "in the registry key\nHKEY_CURRENT_USER\\%1\n"
                                  "(or the file PELMORA_SETTINGS names)").arg(SettingsKey);
        // The text is built from the markers the pass itself uses, so the help cannot drift from
        // them.
        if (isFixed(s.id)) {
            const MarkerPair &pair = fixedPair(fixedPassOf(s.id));
            help = QStringLiteral("%1 to %2").arg(pair.start, pair.end);
        }
        const QStringList lines = help.split(u'\n');
        // The help starts in column 26. Shorter names are padded to it; one of 26 or more would
        // touch the text, so the help then begins on the next line. "  -p, --pair START END" has
        // 22 characters and gets 4 spaces.
        text += names.leftJustified(26) + (names.size() >= 26 ? QStringLiteral("\n") + QString(26, u' ') : QString())
                + lines.join(QStringLiteral("\n") + QString(26, u' ')) + u'\n';
    }
    // MaxSnippetLength is the longest length still written, so the first that fails is one more.
    text += QStringLiteral("\nSnippets of %1 characters or more are counted as failed and not written.\n")
                .arg(MaxSnippetLength + 1);
    text += QStringLiteral(
        "The totals go to standard error.\n"
        "\n"
        "Exit status: 0; 1 when a pass ended on a broken tag (unless --broken-ok);\n"
        "2 for a wrong command line, a file that cannot be read or a damaged archive,\n"
        "or an output that cannot be written or is an input (then FILE is left as\n"
        "it was).\n"
        "\n"
        "Examples:\n"
        "  pelmora-extract -a page.html                  the anchors of a page\n"
        "  curl -s URL | pelmora-extract -i              the images of a download\n"
        "  pelmora-extract -R -n --include '*.html' -a site/\n"
        "                                                anchors of a site, FILE:LINE:\n"
        "  pelmora-extract -a0 page.html | xargs -0 -n1 echo\n"
        "                                                one snippet per NUL record\n"
        "  pelmora-extract --json -a page.html | jq -r 'select(.type==\"snippet\") | .text'\n");
    return text;
}

QString versionText()
{
    // Joined to its neighbours as adjacent literals, so the build has to define PELMORA_VERSION as
    // a quoted string.
    return QStringLiteral("pelmora-extract " PELMORA_VERSION "\n");
}

} // namespace pelmora::cli
