#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace pelmora::archive {

// Undoes deflate, one stream at a time: a gzip member, a zlib stream or raw
// deflate. One implementation is built: ISA-L where the build finds it
// (fast), else zlib; both give the same bytes.
class Inflater {
public:
    enum class Wrapper { Gzip, Zlib, Raw };

    explicit Inflater(Wrapper wrapper);
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    struct Step {
        qsizetype consumed = 0;
        qsizetype produced = 0;
        bool ended = false; // the stream (with its trailer) is complete
    };
    // Takes input and gives output until one of them runs out or the stream
    // ends. Damaged data: `error` is set to the reason and nothing more is
    // done until reset().
    Step run(const uchar *in, qsizetype inSize, uchar *out, qsizetype outSize, QString *error);
    // Ready for the next stream (the next gzip member).
    void reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pelmora::archive
