/*
 * Turns the generated tables into the forms that decoding and encoding look up. A function that
 * returns a whole index holds it as a static, built from its table on the first call and handed
 * out by reference from then on; singleByte() does the same per encoding. The two gb18030Ranges
 * functions instead compute their answer as an offset into a sorted list of ranges. Nothing is
 * changed once built, so reading needs no lock.
 */
#include "indexes.h"

#include "tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace pelmora::indexes {

namespace {

const tables::IndexTable &table(const char *name)
{
    for (int i = 0; i < tables::indexCount; ++i)
        if (std::strcmp(tables::indexes[i].name, name) == 0)
            return tables::indexes[i];
    // An unknown name gives a table of size 0, so loops over it do nothing.
    static const tables::IndexTable none{"", nullptr, 0};
    return none;
}

template <typename T>
Decoding<T> decoding(const char *name)
{
    const tables::IndexTable &t = table(name);
    Decoding<T> d;
    std::uint32_t size = 0;
    // The array reaches to the highest pointer, and gaps keep 0: pointers 0, 1 and 5 give six
    // slots, with 2 to 4 meaning none.
    for (int i = 0; i < t.size; ++i)
        size = std::max(size, t.entries[i].pointer + 1);
    d.codePoints.assign(size, 0);
    for (int i = 0; i < t.size; ++i)
        d.codePoints[t.entries[i].pointer] = T(t.entries[i].codePoint);
    return d;
}

// `keep(pointer)`: whether an entry counts; `last(codePoint)`: whether the
// last pointer of a code point wins instead of the first.
template <typename Keep, typename Last>
Encoding encoding(const char *name, Keep keep, Last last)
{
    const tables::IndexTable &t = table(name);
    Encoding e;
    // One slot for each BMP code point, so pointer() can index it without a bounds check.
    e.bmp.assign(0x10000, 0);
    for (int i = 0; i < t.size; ++i) {
        const auto [pointer, c] = t.entries[i];
        if (!keep(pointer))
            continue;
        if (c < 0x10000) {
            // Stored one higher, so that pointer 0 (kept as 1) differs from an empty slot. A
            // filled slot is overwritten only where `last` says so.
            if (e.bmp[c] == 0 || last(c))
                e.bmp[c] = std::uint16_t(pointer + 1);
        } else {
            e.astral.emplace_back(char32_t(c), std::uint16_t(pointer));
        }
    }
    // Sorted by code point, the first pointer of each kept (the entries
    // come in pointer order; a stable sort keeps it).
    std::stable_sort(e.astral.begin(), e.astral.end(), [](auto &a, auto &b) { return a.first < b.first; });
    // std::unique drops only neighbours that are equal, so it needs the sort before it. `last` has
    // no say here.
    e.astral.erase(std::unique(e.astral.begin(), e.astral.end(), [](auto &a, auto &b) { return a.first == b.first; }),
                   e.astral.end());
    return e;
}

template <typename Keep>
Encoding encoding(const char *name, Keep keep)
{
    return encoding(name, keep, [](char32_t) { return false; });
}

Encoding encoding(const char *name)
{
    return encoding(name, [](std::uint32_t) { return true; });
}

struct Range {
    std::uint32_t pointer;
    char32_t codePoint;
};

// Kept in table order: the binary searches below need pointers and code points both to ascend.
const std::vector<Range> &ranges()
{
    static const std::vector<Range> r = [] {
        const tables::IndexTable &t = table("gb18030-ranges");
        std::vector<Range> v;
        for (int i = 0; i < t.size; ++i)
            v.push_back({t.entries[i].pointer, char32_t(t.entries[i].codePoint)});
        return v;
    }();
    return r;
}

} // namespace

int Encoding::pointer(char32_t c) const
{
    // An empty slot holds 0 and so comes out as -1.
    if (c < 0x10000)
        return int(bmp[c]) - 1;
    const auto it = std::lower_bound(astral.begin(), astral.end(), c, [](auto &a, char32_t k) { return a.first < k; });
    // lower_bound may stop at a larger code point, hence the comparison.
    return it != astral.end() && it->first == c ? it->second : -1;
}

const Decoding<std::uint16_t> &jis0208()
{
    static const auto d = decoding<std::uint16_t>("jis0208");
    return d;
}

const Decoding<std::uint16_t> &jis0212()
{
    static const auto d = decoding<std::uint16_t>("jis0212");
    return d;
}

const Decoding<std::uint16_t> &eucKr()
{
    static const auto d = decoding<std::uint16_t>("euc-kr");
    return d;
}

const Decoding<std::uint16_t> &gb18030()
{
    static const auto d = decoding<std::uint16_t>("gb18030");
    return d;
}

const Decoding<std::uint32_t> &big5()
{
    // 32 bits wide, as big5 also maps to code points above U+FFFF, which decoding() would cut to
    // their low 16 bits in a narrower type.
    static const auto d = decoding<std::uint32_t>("big5");
    return d;
}

const Encoding &jis0208Pointers()
{
    static const auto e = encoding("jis0208");
    return e;
}

const Encoding &shiftJisPointers()
{
    // Skipped entries fill no slot, so a code point listed both inside this stretch and behind it
    // gets the pointer behind it.
    static const auto e = encoding("jis0208", [](std::uint32_t p) { return p < 8272 || p > 8835; });
    return e;
}

const Encoding &eucKrPointers()
{
    static const auto e = encoding("euc-kr");
    return e;
}

const Encoding &gb18030Pointers()
{
    static const auto e = encoding("gb18030");
    return e;
}

const Encoding &big5Pointers()
{
    // The bound is 32 * 157 = 5024: the pointers of the lead bytes 0x81 to 0xA0, 157 each, are
    // left out.
    static const auto e = encoding(
        "big5", [](std::uint32_t p) { return p >= (0xA1 - 0x81) * 157; },
        [](char32_t c) {
            return c == 0x2550 || c == 0x255E || c == 0x2561 || c == 0x256A || c == 0x5341 || c == 0x5345;
        });
    return e;
}

const std::vector<char16_t> &iso2022JpKatakana()
{
    static const auto k = [] {
        const tables::IndexTable &t = table("iso-2022-jp-katakana");
        // 63 slots, indexed by the code point less 0xFF61.
        std::vector<char16_t> v(0xFF9F - 0xFF61 + 1, 0);
        for (int i = 0; i < t.size; ++i)
            if (t.entries[i].pointer < v.size())
                v[t.entries[i].pointer] = char16_t(t.entries[i].codePoint);
        return v;
    }();
    return k;
}

char32_t gb18030RangesCodePoint(std::uint32_t pointer)
{
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    // Answered ahead of the ranges; gb18030RangesPointer() has the same exception the other way,
    // and the two must stay in step.
    if (pointer == 7457)
        return 0xE7C7;
    const auto &r = ranges();
    auto it = std::upper_bound(r.begin(), r.end(), pointer, [](std::uint32_t p, const Range &x) { return p < x.pointer; });
    --it; // the first range starts at pointer 0
    // Code points run in step with pointers within a range: one that starts at pointer 10 with
    // U+0100 gives pointer 12 U+0102.
    return it->codePoint + (pointer - it->pointer);
}

std::int64_t gb18030RangesPointer(char32_t codePoint)
{
    if (codePoint == 0xE7C7)
        return 7457;
    const auto &r = ranges();
    auto it = std::upper_bound(r.begin(), r.end(), codePoint, [](char32_t c, const Range &x) { return c < x.codePoint; });
    // Below the first range there is nothing to step back to.
    if (it == r.begin())
        return -1;
    --it;
    return std::int64_t(it->pointer) + (codePoint - it->codePoint);
}

const SingleByte &singleByte(pelmora::Encoding which)
{
    static std::array<std::unique_ptr<SingleByte>, EncodingCount> built;
    // A flag for each encoding, so building one never holds up a thread that wants another.
    static std::array<std::once_flag, EncodingCount> once;
    const size_t slot = size_t(which);
    std::call_once(once[slot], [&] {
        auto sb = std::make_unique<SingleByte>();
        sb->bytes.assign(0x10000, 0);
        // Without an index name the object is still stored, all zeros, so the reference returned
        // below is valid.
        if (const char *name = singleByteIndex(which)) {
            const tables::IndexTable &t = table(name);
            for (int i = 0; i < t.size; ++i) {
                const auto [pointer, c] = t.entries[i];
                // `high` has 128 places, for the bytes 0x80 to 0xFF.
                if (pointer >= 128)
                    continue;
                sb->high[pointer] = char16_t(c);
                // The first pointer of a code point wins; pointer 5 becomes byte 0x85.
                if (sb->bytes[c] == 0)
                    sb->bytes[c] = std::uint8_t(0x80 + pointer);
            }
        }
        built[slot] = std::move(sb);
    });
    return *built[slot];
}

} // namespace pelmora::indexes
