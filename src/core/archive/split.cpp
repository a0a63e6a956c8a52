/*
 * Looks for places where a gzip-compressed WARC file can be read from in parallel. The file is cut
 * into equal shares, each share's start is searched for the gzip magic, and a hit counts only if
 * inflating it gives a WARC version line. It reads by position alone.
 */
#include "split.h"

#include "inflate.h"
#include "warc.h"

#include <QByteArray>

#include <cstring>

namespace pelmora::archive {

namespace {

// How far past a share's start a member is looked for.
constexpr qint64 SearchSize = qint64(4) << 20;
constexpr qint64 Window = qint64(256) << 10;

// Whether a gzip member at `at` begins with a WARC record's first line.
bool warcMemberAt(ByteSource &file, qint64 at)
{
    QByteArray in(qsizetype(64) << 10, Qt::Uninitialized);
    const qint64 n = file.readAt(at, in.data(), in.size());
    if (n < 18)
        return false;
    Inflater inflater(Inflater::Wrapper::Gzip);
    // A WARC version line is 10 bytes long. The small buffer stops the inflater soon after it, so
    // testing a hit stays cheap.
    uchar out[16];
    QString error;
    const Inflater::Step step =
        inflater.run(reinterpret_cast<const uchar *>(in.constData()), n, out, sizeof out, &error);
    return error.isEmpty() && step.produced >= 10
           && isWarc(QByteArrayView(reinterpret_cast<const char *>(out), step.produced));
}

qint64 guessFrom(ByteSource &file, qint64 from, qint64 size)
{
    // Two bytes more than the step, so that a magic lying across the border of two windows is seen
    // whole.
    QByteArray window(Window + 2, Qt::Uninitialized);
    for (qint64 at = from; at < std::min(size, from + SearchSize); at += Window) {
        const qint64 n = file.readAt(at, window.data(), window.size());
        if (n < 3)
            return -1;
        const char *p = window.constData();
        for (qint64 i = 0; i + 2 < n;) {
            // The last two bytes are left out, since the magic's other bytes have to follow a hit
            // within the window.
            const void *hit = std::memchr(p + i, 0x1F, size_t(n - 2 - i));
            if (!hit)
                break;
            i = static_cast<const char *>(hit) - p;
            // The magic, deflate, and no reserved flag.
            if (uchar(p[i + 1]) == 0x8B && p[i + 2] == 8 && (i + 3 >= n || (uchar(p[i + 3]) & 0xE0) == 0)
                && warcMemberAt(file, at + i))
                return at + i;
            ++i;
        }
    }
    return -1;
}

} // namespace

std::vector<qint64> warcMemberGuesses(ByteSource &file, qint64 size, int parts)
{
    std::vector<qint64> places{0};
    for (int k = 1; k < parts; ++k) {
        // With size 1000 and 4 parts the searches start at 250, 500 and 750. If the first finds
        // 600, the second starts at 601, so no place is found twice.
        const qint64 from = std::max(size * k / parts, places.back() + 1);
        const qint64 guess = guessFrom(file, from, size);
        // A failed search gives -1 and adds nothing, so the list ascends strictly and may be
        // shorter than `parts`.
        if (guess > places.back())
            places.push_back(guess);
    }
    return places;
}

} // namespace pelmora::archive
