#pragma once

// Splitting a fuzzer's input into the parts a target needs, so that seeds
// stay readable: parts are separated by NUL bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : m_rest(reinterpret_cast<const char *>(data), qsizetype(size)) {}

    bool atEnd() const { return m_rest.isEmpty(); }
    QByteArrayView rest() const { return m_rest; }

    uint8_t byte()
    {
        if (m_rest.isEmpty())
            return 0;
        const uint8_t b = uint8_t(m_rest.front());
        m_rest = m_rest.sliced(1);
        return b;
    }

    // The bytes up to the next NUL (dropped), or all that is left.
    QByteArrayView part()
    {
        const qsizetype nul = m_rest.indexOf('\0');
        const QByteArrayView p = m_rest.first(nul < 0 ? m_rest.size() : nul);
        m_rest = m_rest.sliced(nul < 0 ? m_rest.size() : nul + 1);
        return p;
    }

    // How many NUL-separated parts are left.
    qsizetype parts() const { return m_rest.isEmpty() ? 0 : m_rest.count('\0') + 1; }

private:
    QByteArrayView m_rest;
};

// UTF-16 code units as they stand (lone surrogates too), little-endian; an
// odd last byte is dropped.
inline QString rawUtf16(QByteArrayView bytes)
{
    QString s(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
    return s;
}

// Every line break (CR LF, lone CR, lone LF) made CR LF, as a loaded text
// holds them; for a QString or a QByteArray.
template <typename Text>
Text withCrlf(const Text &text)
{
    Text out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out.append('\r').append('\n');
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

[[noreturn]] inline void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "FAILED: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool holds, const char *what, const QString &detail = {})
{
    if (!holds)
        fail(what, detail);
}

} // namespace fuzz
