#include "options.h"

#include <optional>

namespace pelmora::cli {

namespace {

struct FixedOption {
    QChar shortName;
    const char *longName;
    FixedPass pass;
};

constexpr FixedOption FixedOptions[] = {
    {u'a', "anchors", FixedPass::Anchors},  {u'i', "images", FixedPass::Images},
    {u'l', "list-items", FixedPass::ListItems}, {u'r', "rows", FixedPass::Rows},
    {u'c', "cells", FixedPass::Cells},
};

const FixedOption *fixedByShort(QChar c)
{
    for (const FixedOption &o : FixedOptions)
        if (o.shortName == c)
            return &o;
    return nullptr;
}

const FixedOption *fixedByLong(QStringView name)
{
    for (const FixedOption &o : FixedOptions)
        if (name == QLatin1String(o.longName))
            return &o;
    return nullptr;
}

class Parser {
public:
    explicit Parser(const QStringList &args) : m_args(args) {}

    ParsedArguments run()
    {
        bool optionsEnd = false;
        while (m_next < m_args.size() && m_result.error.isEmpty()) {
            const QString arg = m_args[m_next++];
            if (optionsEnd || arg == u"-" || !arg.startsWith(u'-'))
                m_result.options.files << arg;
            else if (arg == u"--")
                optionsEnd = true;
            else if (arg.startsWith(u"--"))
                longOption(arg);
            else
                shortOptions(arg);
        }
        const Options &o = m_result.options;
        if (m_result.error.isEmpty() && !o.help && !o.version) {
            if (!o.custom && o.passes().empty())
                m_result.error = QStringLiteral("no pass chosen");
            else if (o.files.isEmpty())
                m_result.error = QStringLiteral("no input file");
        }
        return m_result;
    }

private:
    void longOption(const QString &arg)
    {
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const bool hasValue = eq >= 0;
        Options &o = m_result.options;
        if (name == u"output") {
            if (hasValue) {
                o.outputPath = arg.mid(eq + 1);
                if (o.outputPath.isEmpty())
                    fail(QStringLiteral("option '--output' needs a file name"));
            } else {
                outputValue(arg);
            }
            return;
        }
        if (name == u"threads") {
            threadsValue(QStringLiteral("--threads"), hasValue ? std::optional<QString>(arg.mid(eq + 1)) : std::nullopt);
            return;
        }
        if (hasValue) {
            fail(QStringLiteral("option '--%1' takes no value").arg(name));
        } else if (const FixedOption *f = fixedByLong(name)) {
            o.fixed[size_t(f->pass)] = true;
        } else if (name == u"pair") {
            pairValues(arg);
        } else if (name == u"custom") {
            o.custom = true;
        } else if (name == u"crlf") {
            o.crlf = true;
        } else if (name == u"help") {
            o.help = true;
        } else if (name == u"version") {
            o.version = true;
        } else {
            fail(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }

    // A cluster such as -ai; -o takes the rest of it or the next argument,
    // -p the next two.
    void shortOptions(const QString &arg)
    {
        Options &o = m_result.options;
        for (qsizetype i = 1; i < arg.size(); ++i) {
            const QChar c = arg[i];
            if (const FixedOption *f = fixedByShort(c)) {
                o.fixed[size_t(f->pass)] = true;
            } else if (c == u'h') {
                o.help = true;
            } else if (c == u'o') {
                if (i + 1 < arg.size())
                    o.outputPath = arg.mid(i + 1);
                else
                    outputValue(QStringLiteral("-o"));
                return;
            } else if (c == u'j') {
                threadsValue(QStringLiteral("-j"),
                             i + 1 < arg.size() ? std::optional<QString>(arg.mid(i + 1)) : std::nullopt);
                return;
            } else if (c == u'p' && i + 1 == arg.size()) {
                pairValues(QStringLiteral("-p"));
            } else {
                fail(QStringLiteral("unknown option '-%1'").arg(arg.mid(i, c == u'p' ? -1 : 1)));
                return;
            }
        }
    }

    void outputValue(const QString &option)
    {
        if (m_next < m_args.size())
            m_result.options.outputPath = m_args[m_next++];
        else
            fail(QStringLiteral("option '%1' needs a file name").arg(option));
        if (m_result.error.isEmpty() && m_result.options.outputPath.isEmpty())
            fail(QStringLiteral("option '%1' needs a file name").arg(option));
    }

    // A count of one or more, attached or in the next argument.
    void threadsValue(const QString &option, std::optional<QString> value)
    {
        if (!value && m_next < m_args.size())
            value = m_args[m_next++];
        bool ok = false;
        const int n = value ? value->toInt(&ok) : 0;
        if (!ok || n < 1)
            fail(QStringLiteral("option '%1' needs a number of threads (1 or more)").arg(option));
        else
            m_result.options.threads = n;
    }

    void pairValues(const QString &option)
    {
        if (m_next + 2 > m_args.size()) {
            fail(QStringLiteral("option '%1' needs a start and an end marker").arg(option));
            return;
        }
        m_result.options.pairs.push_back({m_args[m_next], m_args[m_next + 1]});
        m_next += 2;
    }

    void fail(const QString &message)
    {
        if (m_result.error.isEmpty())
            m_result.error = message;
    }

    const QStringList &m_args;
    qsizetype m_next = 0;
    ParsedArguments m_result;
};

} // namespace

std::vector<Pass> Options::passes(const std::vector<CustomPass> &stored) const
{
    auto chosen = fixed;
    std::vector<Pass> userPairs;
    for (const CustomPass &p : stored) {
        if (p.userPair) {
            userPairs.push_back({p.start, p.end});
            continue;
        }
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

ParsedArguments parseArguments(const QStringList &args)
{
    return Parser(args).run();
}

QString usageText()
{
    QString passes;
    for (const FixedOption &o : FixedOptions) {
        const MarkerPair &pair = fixedPair(o.pass);
        passes += QStringLiteral("  -%1, --%2%3 to %4\n")
                      .arg(o.shortName)
                      .arg(QLatin1String(o.longName), -18)
                      .arg(pair.start, pair.end);
    }
    return QStringLiteral(
               "Usage: pelmora-extract [options] FILE...\n"
               "Copies every stretch of each FILE that runs from a start marker to the next\n"
               "end marker, each on a line of its own. Markers match without regard to case.\n"
               "\n"
               "Passes (they run in this order, whatever the order of the options, then\n"
               "the --pair passes in the order given):\n")
           + passes
           + QStringLiteral(
               "  -p, --pair START END    START to END; may be given several times\n"
               "      --custom            the passes the Custom Export dialog last stored\n"
               "                          (the settings file; see PELMORA_SETTINGS)\n"
               "\n"
               "Output:\n"
               "  -o, --output FILE       write the snippets to FILE, not to standard output\n"
               "      --crlf              end lines with CR LF instead of LF\n"
               "  -j, --threads N         read with N threads (default: one per core): several\n"
               "                          files at once, a large file in parts; the output is\n"
               "                          the same for any N\n"
               "  -h, --help              show this help and exit\n"
               "      --version           show the version and exit\n"
               "\n"
               "Snippets of 4092 characters or more are counted as failed and not written.\n"
               "The totals go to standard error.\n"
               "\n"
               "Exit status: 0; 1 when a pass ended on a broken tag; 2 for a wrong command\n"
               "line or a file that cannot be read.\n");
}

QString versionText()
{
    return QStringLiteral("pelmora-extract " PELMORA_VERSION "\n");
}

} // namespace pelmora::cli
