#pragma once

#include "found.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

class QFileDevice;

namespace pelmora {
class FileWriter;
}

namespace pelmora::cli {

// Collects the snippets in a large buffer and writes it out in big blocks,
// so that a run makes few system calls however many snippets it finds.
class SnippetWriter {
public:
    // Writes to standard output, or to the file `path`, which changes only
    // at finish() and then whole (see FileWriter); a signal that ends the
    // run leaves it as it was. Raises WriteError.
    SnippetWriter(const QString &path, bool crlf);
    ~SnippetWriter();
    SnippetWriter(const SnippetWriter &) = delete;
    SnippetWriter &operator=(const SnippetWriter &) = delete;

    // A copied snippet, UTF-8 where the file is UTF-16, then a line break;
    // each break inside it (CR LF, LF, CR, or half of one at an end) is
    // written in the chosen form too.
    void write(const FoundSnippet &snippet);
    // Raises Error when the output could not be written (WriteError for a file).
    void finish();

private:
    void appendText(const char *p, const char *end);
    void append(const char *p, qsizetype n);
    void flush();
    bool put(const char *p, qsizetype n);

    std::unique_ptr<QFileDevice> m_device; // standard output
    std::unique_ptr<FileWriter> m_file;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    bool m_crlf;
    bool m_failed = false;
};

} // namespace pelmora::cli
