#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <vector>

namespace pelmora::cli {

struct Options;

// One input of a run: a file named on the command line or found by -R, or
// standard input.
struct Input {
    std::filesystem::path path; // empty: standard input
    QString failure;            // why it cannot be read, when known before opening it

    bool isStandardInput() const { return path.empty(); }
    // "(standard input)", or the name as the system spells it (UTF-8 on
    // Windows): the bytes the prefixes and messages show.
    QByteArray name() const;
    // The name as text that gives back its bytes (platform::nameText), for
    // the checks that take text.
    QString textName() const;
};

// The inputs the command line names, in their order: "-" is standard input,
// a directory is walked with -R (without, it fails when it is read). `args`
// are the arguments as the system spells them.
std::vector<Input> collectInputs(const Options &options, const std::vector<std::filesystem::path> &args);

// What one look at an input's name tells before it is opened.
enum class InputKind {
    Small,      // a regular file of at most the size asked about: any thread may read it
    Large,      // a larger regular file: any thread may look at it, a plain text is read in its turn
    InTurn,     // anything else is opened once, in its turn: a FIFO opened to ask waits for its writer
    Unreadable, // not there, or a directory; `failure` says why
};
InputKind lookAt(const Input &input, qint64 smallSize, QString *failure);

// Whether `name` matches the shell pattern `glob`: `*`, `?`, `[...]` (with
// `!` or `^` to negate, and ranges), `\` quoting the next character.
bool globMatches(QStringView glob, QStringView name);

} // namespace pelmora::cli
