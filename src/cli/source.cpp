#include "source.h"

#include <QFile>

namespace pelmora::cli {

ByteText loadSource(const QString &path)
{
    // A mapped file is converted straight from the page cache: the bytes are
    // not held twice meanwhile, and far fewer fresh pages are touched than
    // by reading them into a buffer first.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && !file.isSequential() && file.size() > 0) {
        if (const uchar *map = file.map(0, file.size())) {
            ByteText text = toByteText(QByteArrayView(reinterpret_cast<const char *>(map), file.size()));
            file.unmap(const_cast<uchar *>(map));
            return text;
        }
    }
    // Pipes, files that tell no size, and failures, which the loader reports.
    return loadByteText(path);
}

} // namespace pelmora::cli
