#include "source.h"

#include <algorithm>
#include <cstring>

namespace pelmora::cli {

namespace {

enum class BreakForm { CrLf, LoneLf, Mixed };

const char *find(const char *p, const char *end, char c)
{
    return static_cast<const char *>(std::memchr(p, c, size_t(end - p)));
}

// Each CR has an LF behind it, and each LF a CR before it. The inner loop
// has no branch, so that compilers run it on vectors; it stops early every
// few KiB.
bool onlyCrLf(const char *p, qsizetype n)
{
    if (n == 0)
        return true;
    if (p[0] == '\n' || p[n - 1] == '\r')
        return false;
    constexpr qsizetype Chunk = 4096;
    for (qsizetype from = 0; from < n - 1; from += Chunk) {
        const qsizetype to = std::min(from + Chunk, n - 1);
        uchar unpaired = 0;
        for (qsizetype i = from; i < to; ++i)
            unpaired |= uchar((p[i] == '\r') ^ (p[i + 1] == '\n'));
        if (unpaired)
            return false;
    }
    return true;
}

// A text without any break is in CR LF form as it stands.
BreakForm breakForm(QByteArrayView text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    if (!find(p, end, '\r'))
        return find(p, end, '\n') ? BreakForm::LoneLf : BreakForm::CrLf;
    return onlyCrLf(p, text.size()) ? BreakForm::CrLf : BreakForm::Mixed;
}

} // namespace

SourceText::SourceText(const QString &path, bool loneLfAllowed) : m_file(path)
{
    // Pipes, files that tell no size, and failures, which the loader
    // reports, take the loader's way.
    uchar *map = nullptr;
    if (m_file.open(QIODevice::ReadOnly) && !m_file.isSequential() && m_file.size() > 0)
        map = m_file.map(0, m_file.size());
    if (!map) {
        m_file.close();
        m_loaded = loadByteText(path);
    } else {
        const QByteArrayView raw(reinterpret_cast<const char *>(map), m_file.size());
        if (readInPlace(raw, loneLfAllowed))
            return;
        // Converted straight from the page cache, so the bytes are not held
        // twice meanwhile.
        m_loaded = toByteText(raw);
        m_file.unmap(map);
        m_file.close();
    }
    m_bytes = m_loaded.bytes;
    m_units = m_loaded.units();
}

bool SourceText::readInPlace(QByteArrayView raw, bool loneLfAllowed)
{
    const TextEncoding encoding = detectEncoding(raw);
    if (encoding != TextEncoding::Utf8 && encoding != TextEncoding::Windows1252)
        return false;
    const QByteArrayView body = raw.sliced(raw.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    const BreakForm form = breakForm(body);
    if (form == BreakForm::Mixed || (form == BreakForm::LoneLf && !loneLfAllowed))
        return false;
    m_bytes = body;
    m_units = encoding == TextEncoding::Windows1252 ? ByteUnits::Windows1252 : ByteUnits::Utf8;
    m_breaks = form == BreakForm::LoneLf ? LineBreaks::LoneLf : LineBreaks::CrLf;
    return true;
}

bool holdsLineBreak(QStringView marker)
{
    return marker.contains(u'\r') || marker.contains(u'\n');
}

} // namespace pelmora::cli
