#include "exactdecode.h"

#include "decoder.h"
#include "encoder.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pelmora {

namespace {

// Parts smaller than this are not worth a thread.
constexpr qsizetype PartBytes = qsizetype(4) << 20;
constexpr int MostThreads = 15;

// Whether decoding may begin anew behind any byte below 0x30 (no such byte
// is part of a multi-byte character), and the encoder keeps no state.
bool cuttable(Encoding e)
{
    return e != Encoding::Iso2022Jp && e != Encoding::Utf16BE && e != Encoding::Utf16LE
           && e != Encoding::Replacement;
}

// The part's text, or a null string when its bytes do not come back.
QString decodePart(Encoding encoding, QByteArrayView bytes)
{
    qint64 errors = 0;
    QString text = decodeAll(encoding, bytes, &errors);
    if (errors != 0)
        return QString();
    bool ok = true;
    if (encodeAll(encoding, text, &ok) != bytes || !ok)
        return QString();
    if (text.isNull())
        text = QStringLiteral(""); // an empty part is no failure
    return text;
}

} // namespace

QString decodeExactly(Encoding encoding, QByteArrayView bytes, const PartFinish &finish)
{
    const auto finished = [&finish](QString text) { return finish && !text.isNull() ? finish(std::move(text)) : text; };
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, MostThreads);
    if (!cuttable(encoding) || threads == 1 || bytes.size() < 2 * PartBytes)
        return finished(decodePart(encoding, bytes));
    // Parts cut behind a byte below 0x30 (but CR, which may begin a break
    // of two) at about every PartBytes.
    std::vector<qsizetype> cuts{0};
    for (qsizetype at = PartBytes; at < bytes.size(); at += PartBytes) {
        qsizetype i = std::max(at, cuts.back());
        while (i < bytes.size() && (uchar(bytes[i]) >= 0x30 || bytes[i] == '\r'))
            ++i;
        if (i >= bytes.size())
            break;
        cuts.push_back(i + 1);
    }
    cuts.push_back(bytes.size());
    const size_t parts = cuts.size() - 1;
    std::vector<QString> texts(parts);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (size_t k; !failed && (k = next++) < parts;) {
            texts[k] = finished(decodePart(encoding, bytes.sliced(cuts[k], cuts[k + 1] - cuts[k])));
            if (texts[k].isNull())
                failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min<int>(threads, int(parts)); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (failed)
        return QString();
    qsizetype units = 0;
    for (const QString &t : texts)
        units += t.size();
    QString text(units, Qt::Uninitialized);
    QChar *o = text.data();
    for (QString &t : texts) {
        std::copy(t.constBegin(), t.constEnd(), o);
        o += t.size();
        t = QString(); // freed as it goes
    }
    return text;
}

} // namespace pelmora
