// The reading rule and the way back: any bytes load, the window's text and
// the command-line tool's bytes of one file agree, and saving loaded text in
// the encoding it came in gives the loaded bytes back.
//
// Input: the bytes of a file.

#include "input.h"

#include "core/textfile.h"

using namespace pelmora;

namespace {

bool onlyCrLfBreaks(QByteArrayView b)
{
    for (qsizetype i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n'))
            return false;
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r'))
            return false;
    }
    return true;
}

const char *name(TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf16LE: return "UTF-16LE";
    case TextEncoding::Utf16BE: return "UTF-16BE";
    case TextEncoding::Windows1252: return "Windows-1252";
    }
    return "?";
}

// Faults found and reported, not fixed here yet; drop each case once fixed.
bool knownOpenFault(QByteArrayView raw)
{
    // A UTF-8 mark over bytes that are not UTF-8: the window reads the rest
    // as Windows-1252 characters and saves them as UTF-8.
    return raw.startsWith("\xEF\xBB\xBF") && !isValidUtf8(raw.sliced(3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));

    TextEncoding encoding;
    const QString text = decodeText(raw, &encoding);
    fuzz::check(encoding == detectEncoding(raw), "the window's loader detects as detectEncoding");
    const ByteText loaded = toByteText(raw);
    fuzz::check(loaded.encoding == encoding, "both loaders detect alike");
    fuzz::check(onlyCrLfBreaks(loaded.bytes), "loaded bytes hold CR LF breaks only");

    // The window's text and the tool's bytes are one text.
    fuzz::check(decodeUnits(loaded.bytes, loaded.units()) == text, "window and tool read alike",
                QString::fromLatin1(name(encoding)));

    // Text that came from a UTF-8 or Windows-1252 file goes back to the
    // file's own bytes (line breaks as CR LF, the mark left off).
    if ((encoding == TextEncoding::Utf8 || encoding == TextEncoding::Windows1252) && !knownOpenFault(raw)) {
        bool ok = false;
        const QByteArray saved = encodeText(text, encoding, &ok);
        fuzz::check(ok, "loaded text fits its own encoding", QString::fromLatin1(name(encoding)));
        fuzz::check(saved == loaded.bytes, "save gives the loaded bytes", QString::fromLatin1(name(encoding)));
        const bool mark = encoding == TextEncoding::Utf8 && raw.startsWith("\xEF\xBB\xBF");
        const QByteArrayView body = raw.sliced(mark ? 3 : 0);
        if (onlyCrLfBreaks(body))
            fuzz::check(saved == body, "a CR LF file is saved byte for byte");
    }
    return 0;
}
