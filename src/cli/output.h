#pragma once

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
    explicit SnippetWriter(const QString &path);
    ~SnippetWriter();
    SnippetWriter(const SnippetWriter &) = delete;
    SnippetWriter &operator=(const SnippetWriter &) = delete;

    void write(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }
    // Raises Error when the output could not be written (WriteError for a file).
    void finish();

private:
    void append(const char *p, qsizetype n);
    void flush();
    bool put(const char *p, qsizetype n);

    std::unique_ptr<QFileDevice> m_device; // standard output
    std::unique_ptr<FileWriter> m_file;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    bool m_failed = false;
};

} // namespace pelmora::cli
