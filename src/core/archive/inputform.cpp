#include "inputform.h"

#include "compressed.h"
#include "warc.h"

#include "core/error.h"

namespace pelmora::archive {

namespace {

constexpr qsizetype HeadSize = 10; // "WARC/1.1\r\n"

QByteArray head(ByteSource &source, bool positional)
{
    QByteArray bytes;
    bool ok;
    if (positional) {
        bytes.resize(HeadSize);
        const qint64 n = source.readAt(0, bytes.data(), HeadSize);
        bytes.truncate(std::max<qint64>(n, 0));
        // A read at a place may move the file's own place (it does on Windows).
        ok = n >= 0 && source.rewind();
    } else {
        ok = readHead(source, HeadSize, &bytes);
    }
    if (!ok)
        throw Error(source.errorString());
    return bytes;
}

} // namespace

InputForm inputForm(std::unique_ptr<ByteSource> file)
{
    InputForm form;
    form.file = file.get();
    form.size = file->sizeHint();
    // A file is looked at in place; a stream's first bytes are taken and
    // given back.
    const bool positional = file->readsAt();
    const QByteArray first = head(*file, positional);
    const Compression kind = compressionOf(first);
    if (kind == Compression::None) {
        form.warc = isWarc(first);
        form.source = positional ? std::move(file) : std::make_unique<HeadSource>(std::move(file), first);
        return form;
    }
    auto compressed = std::make_unique<CompressedSource>(std::move(file), kind, positional ? QByteArray() : first);
    form.compressed = compressed.get();
    compressed->logMembers(); // an archive's first member too
    const QByteArray inner = head(*compressed, false);
    form.warc = isWarc(inner);
    if (!form.warc)
        compressed->logMembers(false);
    form.source = std::make_unique<HeadSource>(std::move(compressed), inner);
    return form;
}

} // namespace pelmora::archive
