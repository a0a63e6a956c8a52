// The Encoding Standard's decoders and encoders, and the prescan: any bytes
// decode the same whole and in pieces of any size, with the place of each
// character inside the bytes; a text that decodes exactly encodes back to
// its bytes; the encoders take any text; a declaration counts only in the
// first 1024 bytes.
//
// Input: a byte that picks the encoding, a byte that seeds the piece sizes,
// then the bytes.

#include "input.h"

#include "core/encoding/decoder.h"
#include "core/encoding/encoder.h"
#include "core/encoding/exactdecode.h"
#include "core/encoding/prescan.h"

#include <vector>

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const auto encoding = Encoding(input.byte() % EncodingCount);
    uint32_t seed = input.byte() | 1u;
    const QByteArrayView bytes = input.rest();
    const QString name = QString::fromLatin1(encodingName(encoding));

    qint64 errors = 0;
    const QString whole = decodeAll(encoding, bytes, &errors);
    fuzz::check(errors <= whole.count(QChar(0xFFFD)), "each error is a U+FFFD", name);

    // In pieces of 1 to 64 bytes, with the places of the characters.
    Decoder decoder(encoding);
    QString pieces;
    qint64 at = 0;
    qint64 lastBegin = -1;
    while (at <= bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        const qint64 n = std::min<qint64>(1 + (seed >> 16) % 64, bytes.size() - at);
        const bool last = at + n >= bytes.size();
        std::vector<char16_t> out(size_t(Decoder::maxUnits(n)));
        std::vector<SourceSpan> spans(out.size());
        const char16_t *end = decoder.decode(bytes.data() + at, n, out.data(), last, spans.data());
        fuzz::check(end - out.data() <= Decoder::maxUnits(n), "no more units than room", name);
        for (qsizetype k = 0; k < end - out.data(); ++k) {
            const qint64 b = at + spans[size_t(k)].begin, e = at + spans[size_t(k)].end;
            fuzz::check(b >= 0 && b <= e && e <= at + n, "a character lies in the bytes read", name);
            fuzz::check(b >= lastBegin, "characters come in order", name);
            lastBegin = b;
        }
        pieces += QStringView(out.data(), end - out.data());
        at += n;
        if (last)
            break;
    }
    fuzz::check(pieces == whole, "pieces decode as the whole", name);
    fuzz::check(decoder.errors() == errors, "pieces meet the errors of the whole", name);

    const QString exact = decodeExactly(encoding, bytes);
    if (!exact.isNull()) {
        fuzz::check(exact == whole && errors == 0, "an exact text is the decoded text", name);
        fuzz::check(encodeAll(encoding, exact) == bytes, "an exact text encodes back to its bytes", name);
    }
    // Any text encodes; what the encoder says it held decodes back.
    const QString typed = fuzz::rawUtf16(bytes);
    bool ok = false;
    const QByteArray encoded = encodeAll(encoding, typed, &ok);
    if (ok && encoding != Encoding::Replacement) {
        qint64 back = 0;
        decodeAll(encoding, encoded, &back);
        fuzz::check(back == 0, "what an encoder writes decodes without an error", name);
    }

    if (bytes.size() > PrescanBytes)
        fuzz::check(declaredEncoding(bytes) == declaredEncoding(bytes.first(PrescanBytes)),
                    "only the first 1024 bytes declare", name);
    return 0;
}
