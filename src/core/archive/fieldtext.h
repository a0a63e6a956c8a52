#pragma once

#include <QByteArrayView>

namespace pelmora::archive {

// A header field's name or value without the blanks around it (and the CR
// of a CR LF line), as WARC and HTTP heads write them.
inline QByteArrayView trimmedField(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.chop(1);
    return v;
}

} // namespace pelmora::archive
