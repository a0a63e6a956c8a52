// The passes against a naive reference, over UTF-16, UTF-8 and Windows-1252
// units and both line-break forms, and the paths against each other.
//
// Input: a mode byte, then either `start NUL end NUL text` or, with fewer
// than two NULs, the text alone and the fixed pair the mode byte picks. The
// text is read with its breaks made CR LF, and as given where the markers
// hold no break.
// Mode bit 0x80: markers and text are UTF-16LE code units as they stand
// (lone surrogates included), otherwise UTF-8 (and, for the byte paths, the
// text's bytes themselves).

#include "input.h"
#include "passes.h"

#include "core/cp1252.h"
#include "core/extract.h"
#include "core/markers.h"
#include "core/textfile.h"

#include <QChar>

#include <vector>

using namespace pelmora;
using fuzz::expectSame;

namespace {

// A text as the reference sees it: its characters case-folded, each with the
// code unit it begins at; `at` has one more entry, the text's size.
struct Chars {
    std::vector<char32_t> folded;
    std::vector<qsizetype> at;
    std::vector<int> utf16; // UTF-16 units of each character
};

char32_t foldChar(char32_t c)
{
    return QChar::toCaseFolded(c);
}

// UTF-16 read the way a text pane holds it: a high surrogate with a low one
// behind it is one character, any other surrogate a character of its own.
Chars charsOfUtf16(QStringView text)
{
    Chars c;
    for (qsizetype i = 0; i < text.size();) {
        char32_t u = text[i].unicode();
        int units = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(char16_t(u), text[i + 1].unicode());
            units = 2;
        }
        c.folded.push_back(foldChar(u));
        c.at.push_back(i);
        c.utf16.push_back(units);
        i += units;
    }
    c.at.push_back(text.size());
    return c;
}

// Valid UTF-8 only (QString::fromUtf8 would drop a leading U+FEFF).
Chars charsOfUtf8(QByteArrayView bytes)
{
    Chars c;
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes[i]);
        const int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t u = n == 1 ? lead : lead & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            u = (u << 6) | (uchar(bytes[i + k]) & 0x3F);
        c.folded.push_back(foldChar(u));
        c.at.push_back(i);
        c.utf16.push_back(u > 0xFFFF ? 2 : 1);
        i += n;
    }
    c.at.push_back(bytes.size());
    return c;
}

Chars charsOf1252(QByteArrayView bytes)
{
    Chars c;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        c.folded.push_back(foldChar(Windows1252Chars[uchar(bytes[i])]));
        c.at.push_back(i);
        c.utf16.push_back(1);
    }
    c.at.push_back(bytes.size());
    return c;
}

std::vector<char32_t> foldedMarker(QStringView marker)
{
    return charsOfUtf16(marker).folded;
}

// The first character index >= from where `marker` stands, or -1.
qsizetype naiveFind(const Chars &text, const std::vector<char32_t> &marker, qsizetype from)
{
    if (marker.empty())
        return -1;
    const qsizetype n = qsizetype(text.folded.size());
    const qsizetype m = qsizetype(marker.size());
    for (qsizetype k = from; k + m <= n; ++k) {
        qsizetype j = 0;
        while (j < m && text.folded[size_t(k + j)] == marker[size_t(j)])
            ++j;
        if (j == m)
            return k;
    }
    return -1;
}

// Each break (CR LF, lone CR, lone LF) ends a line and counts as the two
// characters CR LF.
PassResult referencePass(const Chars &text, QStringView startMarker, QStringView endMarker)
{
    const std::vector<char32_t> start = foldedMarker(startMarker);
    const std::vector<char32_t> end = foldedMarker(endMarker);
    const qsizetype n = qsizetype(text.folded.size());
    const auto at = [&](qsizetype k) { return k >= 0 && k < n ? text.folded[size_t(k)] : U'\0'; };
    const auto loneBreak = [&](qsizetype k) {
        return (at(k) == U'\r' && at(k + 1) != U'\n') || (at(k) == U'\n' && at(k - 1) != U'\r');
    };
    const auto lineFeeds = [&](qsizetype from, qsizetype to) { // breaks that end in [from, to)
        qsizetype count = 0;
        for (qsizetype k = from; k < to; ++k)
            count += at(k) == U'\n' || (at(k) == U'\r' && at(k + 1) != U'\n');
        return count;
    };
    PassResult r;
    qsizetype pos = 0;
    qsizetype line = 0, lineAt = 0; // the line of character lineAt
    for (;;) {
        const qsizetype s = naiveFind(text, start, pos);
        if (s < 0)
            break;
        line += lineFeeds(lineAt, s);
        lineAt = s;
        const qsizetype e = naiveFind(text, end, s);
        if (e < 0) {
            r.brokenTag = true;
            r.brokenOffset = text.at[size_t(s)];
            r.brokenLine = line;
            break;
        }
        const qsizetype stop = e + qsizetype(end.size());
        Snippet sn;
        sn.offset = text.at[size_t(s)];
        sn.size = text.at[size_t(stop)] - sn.offset;
        sn.line = line;
        for (qsizetype k = s; k < stop; ++k)
            sn.length += text.utf16[size_t(k)] + loneBreak(k);
        ++(sn.copied() ? r.exported : r.failed);
        r.snippets.push_back(sn);
        pos = std::max(stop, s + 1);
    }
    return r;
}

// What holds of any pass, even over bytes that break the promise of valid
// UTF-8: the counts add up, the limit holds, snippets lie in the text in
// order without overlapping.
void checkShape(const PassResult &r, qsizetype textSize)
{
    fuzz::check(r.exported + r.failed == int(r.snippets.size()), "counts add up");
    qsizetype behind = 0;
    for (const Snippet &s : r.snippets) {
        fuzz::check(s.offset >= behind && s.size > 0 && s.offset + s.size <= textSize, "snippet in order");
        fuzz::check(s.length >= 0, "length");
        behind = s.offset + s.size;
    }
    int copied = 0;
    for (const Snippet &s : r.snippets)
        copied += s.copied();
    fuzz::check(copied == r.exported, "limit decides what is copied");
    fuzz::check(!r.brokenTag || (r.brokenOffset >= behind && r.brokenOffset < textSize), "broken tag place");
}

// The handing-on form of a pass gives the snippets the collecting form keeps.
template <typename Run>
void expectReported(const PassResult &collected, Run run)
{
    std::vector<Snippet> seen;
    PassResult r = run([&seen](const Snippet &s) { seen.push_back(s); });
    fuzz::check(r.snippets.empty(), "handing on keeps nothing");
    r.snippets = std::move(seen);
    expectSame(r, collected, "reported snippets");
}

// UTF-16 offsets of each UTF-8 byte offset that begins a character (and of
// the end).
std::vector<qsizetype> utf16Offsets(QByteArrayView utf8)
{
    std::vector<qsizetype> map(size_t(utf8.size()) + 1, -1);
    qsizetype u = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar b = uchar(utf8[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        map[size_t(i)] = u;
        u += b >= 0xF0 ? 2 : 1;
    }
    map[size_t(utf8.size())] = u;
    return map;
}

PassResult inUtf16Units(PassResult r, QByteArrayView utf8)
{
    const std::vector<qsizetype> map = utf16Offsets(utf8);
    for (Snippet &s : r.snippets) {
        const qsizetype end = map[size_t(s.offset + s.size)];
        s.offset = map[size_t(s.offset)];
        s.size = end - s.offset;
    }
    if (r.brokenTag)
        r.brokenOffset = map[size_t(r.brokenOffset)];
    return r;
}

bool holdsBreak(QStringView s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

// `text` and `bytes` hold CR LF breaks only; `raw` and `rawText` the breaks
// as given, which markers without a break read alike.
void run(QStringView start, QStringView end, const QString &text, QByteArrayView bytes, QByteArrayView raw,
         const QString &rawText)
{
    // UTF-16, as the window's passes read the source pane.
    const PassResult r16 = extractTags(text, start, end);
    checkShape(r16, text.size());
    expectSame(r16, referencePass(charsOfUtf16(text), start, end), "UTF-16 pass");
    expectReported(r16, [&](const SnippetFound &f) { return extractTags(text, start, end, f); });

    // UTF-8 bytes of the same text: the same snippets in UTF-16 terms.
    if (!text.isValidUtf16() && !text.isEmpty()) {
        // No UTF-8 holds a lone surrogate; the byte path only has to stay sound.
        const QByteArray lossy = text.toUtf8();
        checkShape(extractTags(lossy, ByteUnits::Utf8, start, end), lossy.size());
    } else {
        const QByteArray utf8 = text.toUtf8();
        const PassResult r8 = extractTags(utf8, ByteUnits::Utf8, start, end);
        checkShape(r8, utf8.size());
        expectSame(r8, referencePass(charsOfUtf8(utf8), start, end), "UTF-8 pass");
        expectSame(inUtf16Units(r8, utf8), r16, "UTF-8 and UTF-16 passes agree");
        expectReported(r8, [&](const SnippetFound &f) {
            return extractTags(utf8, ByteUnits::Utf8, start, end, f);
        });
    }

    // The raw bytes as Windows-1252 against the UTF-16 pass over their characters.
    const PassResult r1252 = extractTags(bytes, ByteUnits::Windows1252, start, end);
    checkShape(r1252, bytes.size());
    const Chars chars1252 = charsOf1252(bytes);
    expectSame(r1252, referencePass(chars1252, start, end), "Windows-1252 pass");
    QString decoded(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        decoded[i] = QChar(Windows1252Chars[uchar(bytes[i])]);
    expectSame(extractTags(decoded, start, end), r1252, "Windows-1252 and UTF-16 passes agree");

    // Any bytes, any breaks, through both byte paths: the caller promises
    // more, but a broken promise must not read out of bounds.
    checkShape(extractTags(raw, ByteUnits::Utf8, start, end), raw.size());
    checkShape(extractTags(raw, ByteUnits::Windows1252, start, end), raw.size());

    // Breaks as given, each counted as CR LF.
    if (!holdsBreak(start) && !holdsBreak(end)) {
        const PassResult mixed = extractTags(raw, ByteUnits::Windows1252, start, end);
        expectSame(mixed, referencePass(charsOf1252(raw), start, end), "Windows-1252 pass over any breaks");
        expectReported(mixed, [&](const SnippetFound &f) {
            return extractTags(raw, ByteUnits::Windows1252, start, end, f);
        });
        if (isValidUtf8(raw))
            expectSame(extractTags(raw, ByteUnits::Utf8, start, end), referencePass(charsOfUtf8(raw), start, end),
                       "UTF-8 pass over any breaks");
        expectSame(extractTags(rawText, start, end), referencePass(charsOfUtf16(rawText), start, end),
                   "UTF-16 pass over any breaks");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const bool wide = mode & 0x80;
    const auto decode = [wide](QByteArrayView b) { return wide ? fuzz::rawUtf16(b) : QString::fromUtf8(b); };
    QString start, end;
    if (in.parts() >= 3) {
        start = decode(in.part());
        end = decode(in.part());
    } else {
        const MarkerPair &pair = FixedPairs[(mode & 0x7F) % FixedPairs.size()];
        start = pair.start.toString();
        end = pair.end.toString();
    }
    const QByteArrayView raw = in.rest();
    const QString rawText = decode(raw);
    run(start, end, fuzz::withCrlf(rawText), fuzz::withCrlf(raw.toByteArray()), raw, rawText);
    return 0;
}
