#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

class QFileDevice;

namespace pelmora {
class FileWriter;
}

namespace pelmora::cli {

// Where the formatted output goes, block by block (the caller gathers the
// snippets into large blocks, so a run makes few system calls).
class SnippetWriter {
public:
    // Writes to standard output, or to the file `path`, which changes only
    // at finish() and then whole (see FileWriter); a signal that ends the
    // run leaves it as it was. Raises WriteError.
    explicit SnippetWriter(const QString &path);
    ~SnippetWriter();
    SnippetWriter(const SnippetWriter &) = delete;
    SnippetWriter &operator=(const SnippetWriter &) = delete;

    void write(QByteArrayView bytes);
    // Raises Error when the output could not be written (WriteError for a file).
    void finish();

private:

    std::unique_ptr<QFileDevice> m_device; // standard output
    std::unique_ptr<FileWriter> m_file;
    bool m_failed = false;
};

} // namespace pelmora::cli
