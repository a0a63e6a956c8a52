#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

class QFileDevice;

namespace pelmora::cli {

// Collects the snippets in a large buffer and writes it out in big blocks,
// so that a run makes few system calls however many snippets it finds.
class SnippetWriter {
public:
    // Writes to standard output, or to the file `path`, which is created or
    // emptied at once. Raises Error("Cannot create file %s").
    explicit SnippetWriter(const QString &path);
    ~SnippetWriter();
    SnippetWriter(const SnippetWriter &) = delete;
    SnippetWriter &operator=(const SnippetWriter &) = delete;

    void write(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }
    // Raises Error when the output could not be written.
    void finish();

private:
    void append(const char *p, qsizetype n);
    void flush();

    std::unique_ptr<QFileDevice> m_device;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    bool m_failed = false;
    QString m_path;
};

} // namespace pelmora::cli
