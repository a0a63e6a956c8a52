#pragma once

#include "found.h"
#include "options.h"

#include "core/archive/warc.h"
#include "core/outputbuffer.h"
#include "core/textfile.h"

#include <QByteArray>
#include <QByteArrayView>

namespace pelmora::cli {

// Writes snippets, broken tags and the summary in the chosen form, appending
// to a buffer: plain (prefixes FILE:LINE:OFFSET: as chosen, then the snippet
// and a line break or a NUL) or JSON Lines. Plain snippets get the line breaks
// of the output (LF or CR LF) and are UTF-8 where the file is UTF-16; JSON
// gives each snippet's text with its own breaks.
class SnippetFormatter {
public:
    explicit SnippetFormatter(const OutputForm &form);

    // Before the snippets of each file, and of each pass.
    void setFile(const QByteArray &name);
    void setPass(const Pass &pass);
    // Before the snippets of a web archive's record: `name` for the plain
    // prefix, the record for JSON's "warc" object (none: no object).
    void setRecord(const QByteArray &name, const archive::WarcRecord *record);

    void snippet(OutputBuffer &out, const FoundSnippet &s) const; // writes nothing for a failed one in plain form
    void broken(OutputBuffer &out, qint64 line, qint64 offset) const; // JSON only: plain reports go to stderr
    void summary(OutputBuffer &out, qint64 exported, qint64 failed) const; // JSON only

private:
    void plainPrefix(OutputBuffer &out, const FoundSnippet &s) const;

    OutputForm m_form;
    QByteArray m_fileName;  // plain prefix: the name and ':'
    QByteArray m_jsonFile;  // ,"file":...[,"file_bytes":...]
    QByteArray m_jsonPass;  // ,"start":...,"end":...
    QByteArray m_jsonWarc;  // ,"warc":{...}, or empty
};

// The pieces of the forms, for the formatter and its tests.
// `halfFirst`, `halfLast`: an LF first, a CR last is half of a CR LF the
// snippet cuts, written as it is.
void appendPlainText(OutputBuffer &out, QByteArrayView bytes, TextEncoding encoding, bool crlf,
                     bool halfFirst = false, bool halfLast = false);
void appendJsonString(OutputBuffer &out, QByteArrayView bytes, TextEncoding encoding);

} // namespace pelmora::cli
