// pelmora-extract's command line. Mode byte even: the input is a list of
// steps (each a byte, then the NUL-ended texts it takes) from which both the
// arguments and the options they must give are built, in each of the forms
// an option can be written; the parser must give those options, or an
// error exactly where a step calls for one (no file: standard input). Mode byte odd: the input is the
// arguments themselves, NUL-separated, and the parse only has to be sound.

#include "input.h"

#include "cli/options.h"

#include <iterator>

using namespace pelmora;
using namespace pelmora::cli;

namespace {

constexpr const char *LongNames[] = {"anchors", "images", "list-items", "rows", "cells"};
constexpr char ShortNames[] = {'a', 'i', 'l', 'r', 'c'};

struct Model {
    QStringList args;
    Options expected;
    bool error = false; // a step the parser must refuse
    bool optionsEnded = false;
    bool undecided = false; // a step whose outcome the model does not know
};

// The switches besides the passes: short name (0: none), long name, and
// what each sets.
struct Switch {
    char shortName;
    const char *longName;
    void (*set)(Options &);
};
constexpr Switch Switches[] = {
    {0, "crlf", [](Options &o) { o.form.crlf = true; }},
    {'n', "line-number", [](Options &o) { o.form.lineNumber = true; }},
    {'b', "byte-offset", [](Options &o) { o.form.byteOffset = true; }},
    {'H', "with-filename", [](Options &o) { o.withFileName = true; }},
    {0, "no-filename", [](Options &o) { o.withFileName = false; }},
    {'0', "null", [](Options &o) { o.form.null = true; }},
    {0, "json", [](Options &o) { o.form.json = true; }},
    {'q', "quiet", [](Options &o) { o.quiet = true; }},
    {'R', "recursive", [](Options &o) { o.recursive = true; }},
    {'V', "version", [](Options &o) { o.version = true; }},
};

// An option and its one value, in one of the forms it can take.
void withValue(Model &m, uint8_t form, char shortName, const char *longName, const QString &value)
{
    const QString longForm = QStringLiteral("--") + QLatin1String(longName);
    switch (shortName ? form % 4 : form % 2) {
    case 0: m.args << longForm + u'=' + value; break;
    case 1: m.args << longForm << value; break;
    case 2:
        if (value.isEmpty())
            m.args << QStringLiteral("-") + QLatin1Char(shortName) << value; // alone it takes the next argument
        else
            m.args << QStringLiteral("-") + QLatin1Char(shortName) + value;
        break;
    case 3: m.args << QStringLiteral("-") + QLatin1Char(shortName) << value; break;
    }
}

// An argument that is read as a file name where it stands.
QString asFileName(const Model &m, QString name)
{
    if (!m.optionsEnded && name.startsWith(u'-') && name != u"-")
        name.prepend(u'f');
    return name;
}

void step(Model &m, fuzz::Input &in)
{
    const uint8_t op = in.byte();
    const auto text = [&in] { return QString::fromUtf8(in.part()); };
    if (m.optionsEnded || op % 11 == 0) {
        m.expected.fileArgs.push_back(m.args.size());
        m.args << asFileName(m, text());
        m.expected.files << m.args.back();
        return;
    }
    switch (op % 11) {
    case 1: { // a fixed pass, short, long or in a cluster with another
        const int p = (op >> 4) % 5;
        const int q = (op >> 1) % 5;
        m.expected.fixed[size_t(p)] = true;
        if (op & 0x08) {
            m.args << QStringLiteral("--") + QLatin1String(LongNames[p]);
        } else {
            QString cluster = QStringLiteral("-") + QLatin1Char(ShortNames[p]);
            if (op & 0x04) {
                cluster += QLatin1Char(ShortNames[q]);
                m.expected.fixed[size_t(q)] = true;
            }
            m.args << cluster;
        }
        break;
    }
    case 2: { // the output file, in one of its four forms; "-" is standard output
        const QString file = text();
        withValue(m, op >> 4, 'o', "output", file);
        m.error = m.error || file.isEmpty();
        m.expected.outputPath = file == u"-" ? QString() : file;
        break;
    }
    case 3: { // a pair; its markers may look like options
        const QString start = text();
        const QString end = text();
        m.args << ((op & 0x10) ? QStringLiteral("--pair") : QStringLiteral("-p")) << start << end;
        m.expected.pairs.push_back({start, end});
        break;
    }
    case 4:
        m.args << QStringLiteral("--custom");
        m.expected.custom = true;
        break;
    case 5: { // a switch, short or long
        const Switch &sw = Switches[(op >> 4) % std::size(Switches)];
        if (sw.shortName && (op & 0x08))
            m.args << QStringLiteral("-") + QLatin1Char(sw.shortName);
        else
            m.args << QStringLiteral("--") + QLatin1String(sw.longName);
        sw.set(m.expected);
        break;
    }
    case 6:
        m.args << ((op & 0x10) ? QStringLiteral("--help") : QStringLiteral("-h"));
        m.expected.help = true;
        break;
    case 7: { // the globs of -R and the threads
        const QString value = text();
        if (op & 0x10) {
            withValue(m, op >> 5, 0, (op & 0x08) ? "include" : "exclude", value);
            ((op & 0x08) ? m.expected.include : m.expected.exclude) << value;
        } else {
            // A whole number of 1 or more, or else an error; a text of
            // signs, blanks or many digits is left undecided.
            const QString given = (op & 0x08) ? QString::number((op >> 5) + 1) : value;
            withValue(m, op >> 5, 'j', "threads", given);
            bool digits = !given.isEmpty();
            bool other = given.isEmpty();
            for (QChar c : given) {
                digits = digits && c.isDigit() && c.unicode() < 0x80;
                other = other || !(c.isDigit() || c.isSpace() || c == u'+' || c == u'-');
            }
            if (digits && given.size() <= 9 && given.toInt() >= 1)
                m.expected.threads = given.toInt();
            else if ((digits && given.size() <= 9) || other)
                m.error = true;
            else
                m.undecided = true;
        }
        break;
    }
    case 8:
        m.args << QStringLiteral("--");
        m.optionsEnded = true;
        break;
    case 9: // a long option given a value it does not take
        m.args << QStringLiteral("--") + QLatin1String(LongNames[(op >> 4) % 5]) + u'=' + text();
        m.error = true;
        break;
    }
}

bool samePairs(const std::vector<Pass> &a, const std::vector<Pass> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end)
            return false;
    return true;
}

void checkSound(const ParsedArguments &r, const QStringList &args)
{
    if (!r.error.isEmpty())
        return;
    const Options &o = r.options;
    fuzz::check(!o.files.isEmpty() && o.files.size() == qsizetype(o.fileArgs.size()), "files given");
    fuzz::check(o.help || o.version || o.custom || !o.passes().empty(), "a pass chosen");
    fuzz::check(o.files.size() <= args.size(), "files are arguments");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    if (mode & 1) {
        QStringList args;
        while (!in.atEnd())
            args << QString::fromUtf8(in.part());
        checkSound(parseArguments(args), args);
        return 0;
    }

    Model m;
    for (int steps = 0; !in.atEnd() && steps < 64; ++steps)
        step(m, in);
    const ParsedArguments r = parseArguments(m.args);
    checkSound(r, m.args);
    if (m.undecided)
        return 0;
    Options &e = m.expected;
    if (e.files.isEmpty()) { // standard input
        e.files << QStringLiteral("-");
        e.fileArgs.push_back(-1);
    }
    const bool sound = !m.error && (e.help || e.version || e.custom || !e.passes().empty());
    fuzz::check(r.error.isEmpty() == sound, "refused exactly when it must be",
                m.args.join(u'|') + QStringLiteral(" -> ") + r.error);
    if (!sound)
        return 0;
    const Options &o = r.options;
    const QString shown = m.args.join(u'|');
    fuzz::check(o.fixed == e.fixed && o.custom == e.custom && o.help == e.help && o.version == e.version
                    && o.quiet == e.quiet && o.recursive == e.recursive && o.withFileName == e.withFileName
                    && o.threads == e.threads,
                "switches", shown);
    const OutputForm &f = o.form, &g = e.form;
    fuzz::check(f.fileName == g.fileName && f.lineNumber == g.lineNumber && f.byteOffset == g.byteOffset
                    && f.null == g.null && f.json == g.json && f.crlf == g.crlf,
                "output form", shown);
    fuzz::check(samePairs(o.pairs, e.pairs), "pairs", shown);
    fuzz::check(o.files == e.files && o.fileArgs == e.fileArgs, "files", shown);
    fuzz::check(o.include == e.include && o.exclude == e.exclude, "globs", shown);
    fuzz::check(o.outputPath == e.outputPath, "output", shown);
    return 0;
}
