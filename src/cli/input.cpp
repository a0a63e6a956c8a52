#include "input.h"

#include "options.h"

#include "core/error.h"
#include "core/platform/platform.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace pelmora::cli {

namespace {

QString reason(std::error_code ec)
{
    return QString::fromStdString(ec.message());
}

class Walk {
public:
    Walk(const Options &options, std::vector<Input> &out) : m_options(options), m_out(out) {}

    // Depth first; each folder's files and subfolders in one list, sorted by
    // the bytes of their names. Links to folders are not followed (no loops),
    // and only regular files are read: a FIFO in the tree would block the run.
    void folder(const fs::path &dir)
    {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        std::vector<std::pair<std::string, fs::directory_entry>> entries;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.emplace_back(it->path().filename().u8string(), *it);
        if (ec) {
            m_out.push_back({dir, reason(ec)});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[name, entry] : entries) {
            fs::file_type type = entry.symlink_status(ec).type();
            if (type == fs::file_type::directory) {
                folder(entry.path());
                continue;
            }
            if (type == fs::file_type::symlink && !ec)
                type = entry.status(ec).type();
            // A name the system cannot look at (one longer than a path may
            // be) is an input that cannot be read, not one that is not there.
            if (ec && ec != std::errc::no_such_file_or_directory && wanted(QString::fromUtf8(name)))
                m_out.push_back({entry.path(), reason(ec)});
            else if (type == fs::file_type::regular && wanted(QString::fromUtf8(name)))
                m_out.push_back({entry.path(), {}});
        }
    }

private:
    bool wanted(const QString &name) const
    {
        const auto matches = [&name](const QString &glob) { return globMatches(glob, name); };
        if (!m_options.include.isEmpty() && std::none_of(m_options.include.begin(), m_options.include.end(), matches))
            return false;
        return std::none_of(m_options.exclude.begin(), m_options.exclude.end(), matches);
    }

    const Options &m_options;
    std::vector<Input> &m_out;
};

} // namespace

QByteArray Input::name() const
{
    if (isStandardInput())
        return QByteArrayLiteral("(standard input)");
    return QByteArray::fromStdString(path.u8string());
}

QString Input::textName() const
{
    return isStandardInput() ? QStringLiteral("-") : platform::nameText(path);
}

namespace {

// The names of a list: one a line (a CR before the LF is part of the name,
// as the system allows it), or each ended by NUL; empty ones are passed
// over. The system's bytes as they stand (UTF-8 on Windows).
std::vector<fs::path> readNameList(const QString &list, bool nul)
{
    QFile file;
    const bool standardInput = list == u"-";
    bool opened;
    if (standardInput) {
        opened = file.open(fileno(stdin), QIODevice::ReadOnly | QIODevice::Unbuffered);
    } else {
        file.setFileName(list);
        opened = file.open(QIODevice::ReadOnly);
    }
    const QString shown = standardInput ? QStringLiteral("(standard input)") : list;
    if (!opened)
        throw Error(QStringLiteral("cannot read the list %1: %2").arg(shown, file.errorString()));
    std::vector<fs::path> names;
    QByteArray pending;
    const char end = nul ? '\0' : '\n';
    for (;;) {
        const QByteArray block = file.read(qint64(1) << 20);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw Error(QStringLiteral("cannot read the list %1: %2").arg(shown, file.errorString()));
            break;
        }
        pending += block;
        qsizetype from = 0;
        for (qsizetype at; (at = pending.indexOf(end, from)) >= 0; from = at + 1)
            if (at > from)
                names.push_back(platform::pathFromBytes(pending.mid(from, at - from)));
        pending.remove(0, from);
    }
    if (!pending.isEmpty())
        names.push_back(platform::pathFromBytes(pending));
    return names;
}

} // namespace

std::vector<Input> collectInputs(const Options &options, const std::vector<fs::path> &args)
{
    std::vector<Input> inputs;
    inputs.reserve(size_t(options.files.size()));
    Walk walk(options, inputs);
    const auto add = [&](const fs::path &path) {
        // Only a walk needs to know now: 10,000 names are looked at by the
        // threads that read them.
        std::error_code ec;
        if (options.recursive && fs::is_directory(path, ec))
            walk.folder(path);
        else
            inputs.push_back({path, {}});
    };
    for (qsizetype i = 0; i < options.files.size(); ++i) {
        const QString &arg = options.files[i];
        if (arg == u"-") {
            inputs.push_back({});
            continue;
        }
        const qsizetype at = options.fileArgs[size_t(i)];
        add(at >= 0 && size_t(at) < args.size() ? args[size_t(at)] : fs::u8path(arg.toUtf8().toStdString()));
    }
    if (!options.filesFrom.isEmpty()) {
        if (options.filesFrom == u"-" && options.files.contains(QStringLiteral("-")))
            throw Error(QStringLiteral("standard input cannot be both the list and an input"));
        for (const fs::path &path : readNameList(options.filesFrom, options.filesFromNul))
            add(path);
    }
    // The I-th of N slices: the outputs of all shards in turn are one run's.
    const auto [index, count] = options.shard;
    if (count > 1) {
        const qint64 n = qint64(inputs.size());
        const qint64 first = index * n / count, last = (index + 1) * n / count;
        inputs.erase(inputs.begin() + last, inputs.end());
        inputs.erase(inputs.begin(), inputs.begin() + first);
    }
    return inputs;
}

InputKind lookAt(const Input &input, qint64 smallSize, QString *failure)
{
    if (!input.failure.isEmpty()) {
        *failure = input.failure;
        return InputKind::Unreadable;
    }
    if (input.isStandardInput())
        return InputKind::InTurn;
    platform::SystemError error;
    const platform::FileStatus status = platform::fileTypeAndSize(input.path, &error);
    switch (status.type) {
    case platform::FileStatus::Missing:
        *failure = !error.reason.isEmpty() ? error.reason
                                           : reason(std::make_error_code(std::errc::no_such_file_or_directory));
        return InputKind::Unreadable;
    case platform::FileStatus::Directory:
        *failure = reason(std::make_error_code(std::errc::is_a_directory));
        return InputKind::Unreadable;
    case platform::FileStatus::Regular:
        return status.size <= smallSize ? InputKind::Small : InputKind::Large;
    case platform::FileStatus::Other:
        break;
    }
    return InputKind::InTurn;
}

bool globMatches(QStringView glob, QStringView name)
{
    const QList<uint> gl = glob.toUcs4(), nl = name.toUcs4();
    const std::vector<char32_t> g(gl.begin(), gl.end()), n(nl.begin(), nl.end());
    // One class at g[i] ('['), matched against c; *end gets the index behind it,
    // or stays put when the bracket is not closed (then it is a plain '[').
    const auto inClass = [&g](size_t i, char32_t c, size_t *end) {
        size_t j = i + 1;
        const bool negate = j < g.size() && (g[j] == '!' || g[j] == '^');
        j += negate;
        bool hit = false;
        for (bool first = true; j < g.size() && (first || g[j] != ']'); first = false) {
            char32_t lo = g[j] == '\\' && j + 1 < g.size() ? g[++j] : g[j];
            char32_t hi = lo;
            if (j + 2 < g.size() && g[j + 1] == '-' && g[j + 2] != ']') {
                hi = g[j + 2] == '\\' && j + 3 < g.size() ? g[j + 3] : g[j + 2];
                j += g[j + 2] == '\\' ? 3 : 2;
            }
            hit = hit || (lo <= c && c <= hi);
            ++j;
        }
        if (j >= g.size()) {
            *end = i;
            return c == '[';
        }
        *end = j + 1;
        return hit != negate;
    };
    // Greedy with one backtrack point, the last '*': linear for most globs.
    size_t gi = 0, ni = 0, starG = size_t(-1), starN = 0;
    while (ni < n.size()) {
        if (gi < g.size() && g[gi] == '*') {
            starG = gi++;
            starN = ni;
            continue;
        }
        if (gi < g.size()) {
            size_t next = gi + 1;
            bool ok;
            if (g[gi] == '?') {
                ok = true;
            } else if (g[gi] == '[') {
                ok = inClass(gi, n[ni], &next);
                if (next == gi)
                    next = gi + 1;
            } else if (g[gi] == '\\' && gi + 1 < g.size()) {
                ok = g[gi + 1] == n[ni];
                next = gi + 2;
            } else {
                ok = g[gi] == n[ni];
            }
            if (ok) {
                gi = next;
                ++ni;
                continue;
            }
        }
        if (starG == size_t(-1))
            return false;
        gi = starG + 1;
        ni = ++starN;
    }
    while (gi < g.size() && g[gi] == '*')
        ++gi;
    return gi == g.size();
}

} // namespace pelmora::cli
