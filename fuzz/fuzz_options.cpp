// pelmora-extract's command line. Mode byte even: the input is a list of
// steps (each a byte, then the NUL-ended texts it takes) from which both the
// arguments and the options they must give are built, in each of the forms
// an option can be written; the parser must give those options, or an
// error exactly where a step calls for one. Mode byte odd: the input is the
// arguments themselves, NUL-separated, and the parse only has to be sound.

#include "input.h"

#include "cli/options.h"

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
};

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
    if (m.optionsEnded) {
        m.args << text();
        m.expected.files << m.args.back();
        return;
    }
    switch (op % 10) {
    case 0:
        m.args << asFileName(m, text());
        m.expected.files << m.args.back();
        break;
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
    case 2: { // the output file, in one of its four forms
        const QString file = text();
        switch ((op >> 4) % 4) {
        case 0: m.args << QStringLiteral("--output=") + file; break;
        case 1: m.args << QStringLiteral("--output") << file; break;
        case 2:
            if (file.isEmpty())
                m.args << QStringLiteral("-o") << file; // "-o" alone takes the next argument
            else
                m.args << QStringLiteral("-o") + file;
            break;
        case 3: m.args << QStringLiteral("-o") << file; break;
        }
        m.error = m.error || file.isEmpty();
        m.expected.outputPath = file;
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
    case 5:
        m.args << QStringLiteral("--crlf");
        m.expected.form.crlf = true;
        break;
    case 6:
        m.args << ((op & 0x10) ? QStringLiteral("--help") : QStringLiteral("-h"));
        m.expected.help = true;
        break;
    case 7:
        m.args << QStringLiteral("--version");
        m.expected.version = true;
        break;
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
    fuzz::check(o.help || o.version || !o.files.isEmpty(), "files given");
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
    const Options &e = m.expected;
    const bool sound = !m.error && (e.help || e.version || ((e.custom || !e.passes().empty()) && !e.files.isEmpty()));
    fuzz::check(r.error.isEmpty() == sound, "refused exactly when it must be", m.args.join(u'|') + QStringLiteral(" -> ") + r.error);
    if (!sound)
        return 0;
    const Options &o = r.options;
    fuzz::check(o.fixed == e.fixed && o.custom == e.custom && o.form.crlf == e.form.crlf && o.help == e.help
                    && o.version == e.version,
                "switches", m.args.join(u'|'));
    fuzz::check(samePairs(o.pairs, e.pairs), "pairs", m.args.join(u'|'));
    fuzz::check(o.files == e.files, "files", m.args.join(u'|'));
    fuzz::check(o.outputPath == e.outputPath, "output", m.args.join(u'|'));
    return 0;
}
