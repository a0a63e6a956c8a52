#pragma once

#include "core/reader.h"

#include <QByteArray>

#include <memory>

namespace pelmora::archive {

// What a record holds for the passes: the entity body and what its headers
// say of it.
struct Payload {
    bool http = false;       // the block is an HTTP response
    QByteArray mediaType;    // lower case, without parameters; empty when none is given
    QByteArray charset;      // the Content-Type's charset parameter, as written
    std::unique_ptr<ByteSource> body;
    ByteSource *top = nullptr; // the body, which tells why it failed
};

// An HTTP response's body from a record's block (which it reads but does
// not own): the headers removed, Transfer-Encoding chunked and the
// Content-Encodings gzip, deflate and br undone. A body the archiver stored
// decoded under those headers is taken as it stands. `http` is false when
// the block is no HTTP response. Raises Error with the reason when the head
// is longer than HeadLimit.
Payload httpPayload(ByteSource &block);
// A resource record's block as it stands, of the given Content-Type.
Payload resourcePayload(ByteSource &block, QByteArrayView contentType);

// Whether the passes read a body of this media type: HTML, XHTML, or none given.
bool isHtml(QByteArrayView mediaType);

constexpr qsizetype HeadLimit = qsizetype(256) << 10;

} // namespace pelmora::archive
