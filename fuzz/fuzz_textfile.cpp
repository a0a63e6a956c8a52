// The reading rule and the way back: any bytes load, the window's text and
// the command-line tool's bytes of one file agree, saving loaded text in the
// encoding it came in gives the loaded bytes back (a page of a declared
// encoding too), and any text saved reads back as itself.
//
// Input: the bytes of a file; read as UTF-16LE code units, also a typed text.

#include "input.h"

#include "core/encoding/decoder.h"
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
    return encodingName(e);
}

bool hasOwnPath(TextEncoding e)
{
    return e == TextEncoding::Utf8 || e == TextEncoding::Windows1252 || e == TextEncoding::Utf16LE
           || e == TextEncoding::Utf16BE;
}

// Breaks made CR LF, as a loaded text holds them.
// A save of `text` (come from a `source` file) reads back as `text`; but
// Windows-1252 bytes are kept as they are, even where they read as UTF-8 or
// begin like a UTF-16 mark ("ÿþ").
void checkReload(const QString &text, TextEncoding source)
{
    const TextEncoding chosen = encodingForSaving(text, source);
    bool ok = false;
    const QByteArray saved = encodeText(text, chosen, &ok);
    fuzz::check(ok, "the chosen encoding holds the text", QString::fromLatin1(name(chosen)));
    if (chosen == TextEncoding::Windows1252 && detectEncoding(saved) != chosen)
        return;
    // The page's own encoding: its bytes carry no mark, and read back in it.
    if (!hasOwnPath(chosen)) {
        fuzz::check(decodeAll(chosen, saved) == text, "a save in the page's encoding decodes as the text",
                    QString::fromLatin1(name(chosen)));
        return;
    }
    TextEncoding reread;
    fuzz::check(decodeText(saved, &reread) == text, "a save reads back as the same text",
                QStringLiteral("%1 from %2").arg(QLatin1String(name(chosen)), QLatin1String(name(source))));
    fuzz::check(reread == chosen, "a save reads back in the encoding it was written in");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));

    TextEncoding encoding;
    const QString text = decodeText(raw, &encoding);
    // The window takes the rule's encoding, or Windows-1252 where the bytes
    // of another would not come back.
    const TextEncoding rule = detectEncoding(raw);
    fuzz::check(encoding == rule || (encoding == TextEncoding::Windows1252 && !hasOwnPath(rule)),
                "the window's loader detects as detectEncoding", QString::fromLatin1(name(rule)));
    const ByteText loaded = toByteText(raw);
    fuzz::check(loaded.encoding == encoding, "both loaders detect alike");
    fuzz::check(onlyCrLfBreaks(loaded.bytes), "loaded bytes hold CR LF breaks only");

    // The window's text and the tool's bytes are one text.
    fuzz::check(decodeUnits(loaded.bytes, loaded.units()) == text, "window and tool read alike",
                QString::fromLatin1(name(encoding)));

    // Text that came from a UTF-8 or Windows-1252 file goes back to the
    // file's own bytes (line breaks as CR LF; a UTF-8 mark only where the
    // text begins with U+FEFF, which would otherwise be taken for one).
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Windows1252) {
        fuzz::check(encodingForSaving(text, encoding) == encoding, "loaded text is saved in its own encoding",
                    QString::fromLatin1(name(encoding)));
        const QByteArray saved = encodeText(text, encoding);
        const bool mark = encoding == TextEncoding::Utf8 && text.startsWith(u'\uFEFF');
        fuzz::check(saved == (mark ? "\xEF\xBB\xBF" + loaded.bytes : loaded.bytes), "save gives the loaded bytes",
                    QString::fromLatin1(name(encoding)));
        if (onlyCrLfBreaks(raw) && (mark || markSize(encoding, raw) == 0))
            fuzz::check(saved == raw, "a CR LF file is saved byte for byte");
    }
    // A page of another encoding goes back to its own bytes.
    if (!hasOwnPath(encoding)) {
        fuzz::check(encodingForSaving(text, encoding) == encoding, "loaded text is saved in its own encoding",
                    QString::fromLatin1(name(encoding)));
        if (onlyCrLfBreaks(raw))
            fuzz::check(encodeText(text, encoding) == raw, "a CR LF page is saved byte for byte",
                        QString::fromLatin1(name(encoding)));
    }
    checkReload(text, encoding);

    // Any text, pasted or typed, saved beside a file of each encoding.
    const QString typed = fuzz::withCrlf(fuzz::rawUtf16(raw));
    for (TextEncoding source : {TextEncoding::Utf8, TextEncoding::Windows1252, TextEncoding::Utf16LE})
        checkReload(typed, source);
    return 0;
}
