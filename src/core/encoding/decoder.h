#pragma once

#include "encoding.h"

#include <QString>

#include <cstdint>

namespace pelmora {

// Where a decoded character stands in the bytes of one decode() call:
// [begin, end), begin negative when it started in an earlier call.
struct SourceSpan {
    std::int32_t begin;
    std::int32_t end;
};

// The Encoding Standard's decoder for one encoding, fed a text in pieces of
// any size. A byte that forms no character gives U+FFFD where the standard
// says so. No byte-order mark is looked at: that is the reading rule's part.
class Decoder {
public:
    explicit Decoder(Encoding encoding);

    // Decodes the next `size` bytes into `out`, which has room for
    // maxUnits(size) units; `last`: the text ends with them. Returns the end
    // of what was written. With `spans`, which has room for as many, each
    // unit written gets the bytes of its character (both units of a
    // surrogate pair the same).
    char16_t *decode(const char *data, qsizetype size, char16_t *out, bool last, SourceSpan *spans = nullptr);

    static constexpr qsizetype maxUnits(qsizetype bytes) { return bytes + 8; }

    // The U+FFFD written for errors so far.
    qint64 errors() const { return m_errors; }

private:
    template <bool Track>
    struct Sink;

    template <bool Track>
    void run(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void utf8(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void singleByte(const unsigned char *in, qsizetype n, Sink<Track> &out);
    template <bool Track>
    void gb18030(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void big5(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void eucJp(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void iso2022Jp(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    bool iso2022JpByte(int byte, std::int32_t at, Sink<Track> &out); // false: byte restored
    template <bool Track>
    void shiftJis(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void eucKr(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);
    template <bool Track>
    void utf16(const unsigned char *in, qsizetype n, bool last, Sink<Track> &out);

    Encoding m_encoding;
    qint64 m_errors = 0;
    // A sequence begun and not ended, where it began (relative to the
    // current call's bytes).
    unsigned char m_lead = 0;
    unsigned char m_second = 0;
    unsigned char m_third = 0;
    std::int32_t m_begin = 0;
    std::int32_t m_secondAt = 0;
    std::int32_t m_thirdAt = 0;
    bool m_jis0212 = false;
    // UTF-8
    char32_t m_codePoint = 0;
    unsigned char m_needed = 0;
    unsigned char m_seen = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
    // UTF-16
    int m_leadByte = -1;
    char16_t m_leadSurrogate = 0;
    std::int32_t m_surrogateAt = 0;
    // ISO-2022-JP
    unsigned char m_isoState = 0;
    unsigned char m_isoOutputState = 0;
    bool m_isoOutput = false;
    // replacement
    bool m_replaced = false;
};

// A whole text decoded; `errors` gets the U+FFFD written for errors.
QString decodeAll(Encoding encoding, QByteArrayView bytes, qint64 *errors = nullptr);

} // namespace pelmora
