// gen_page SIZE_MB OUT [LABEL]: writes a made-up but realistic HTML page of
// about SIZE_MB MiB (UTF-8, LF line breaks): paragraphs with anchors, images,
// lists, tables and filler text, a little of it non-ASCII. With LABEL (an
// encoding's label, e.g. shift_jis) the text is mostly Japanese, declared
// and written in that encoding. The same arguments give the same bytes on
// every run and machine.

#include "core/encoding/encoder.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// xorshift64*: small, fast, and the same everywhere.
class Random {
public:
    // The seed must not be 0: shifts and XORs keep a zero state at zero, and every number would be
    // 0.
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        // Only the result is multiplied, not the state; the unsigned product wraps modulo 2^64.
        return m_state * 0x2545F4914F6CDD1DULL;
    }
    // Gives 0 to n - 1 for a positive n. The remainder is taken unsigned, before narrowing, so it
    // can't be negative.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t m_state;
};

// url() draws from the first 80 entries, which must stay ASCII to keep the addresses ASCII; new
// non-ASCII words belong at the end.
const char *const Words[] = {
    "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are",
    "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word",
    "but", "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an",
    "each", "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many",
    "then", "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time",
    "has", "look", "two", "more", "write", "go", "see", "number", "no", "way", "could", "people",
    "markup", "page", "section", "table", "garden", "river", "library", "window", "letter", "market",
    // a little of the wider world
    "café", "naïve", "Größe", "Straße", "façade", "smörgåsbord", "résumé", "Ærø", "€", "—", "“quoted”",
    "東京", "日本語", "Москва", "Αθήνα", "🙂", "…",
};
constexpr int WordCount = sizeof Words / sizeof *Words;

// A Japanese page's words: kanji and kana, a few Latin words and marks.
const char *const JapaneseWords[] = {
    "東京", "日本語", "情報", "検索", "天気", "今日は", "ページ", "ニュース", "会社", "地図", "写真",
    "です", "ます", "の", "に", "を", "は", "が", "と", "で", "から", "まで", "について", "ください",
    "大阪", "京都", "北海道", "新しい", "古い", "大きい", "小さい", "見る", "読む", "書く", "使う",
    "カタカナ", "ひらがな", "漢字", "変換", "試験", "学会", "処理", "表示", "設定", "一覧", "詳細",
    "お問い合わせ", "ログイン", "会員登録", "利用規約", "「引用」", "（注）", "・", "、", "。", "ｶﾀｶﾅ",
    "Web", "HTML", "2026年", "12月", "25日", "ソフト", "表", "能", "予約",
};
constexpr int JapaneseWordCount = sizeof JapaneseWords / sizeof *JapaneseWords;

// url() picks with a literal 5, so a change in the number of hosts must be made there too.
const char *const Hosts[] = {"example.org", "example.com", "docs.example.net", "news.example.org",
                             "shop.example.com"};

// Collects output in memory and writes it in blocks of about 1 MiB. It neither owns the file nor
// flushes on destruction: the caller flushes, then closes.
class Page {
public:
    Page(std::FILE *out, std::optional<pelmora::Encoding> encoding) : m_out(out), m_encoding(encoding) {}

    // Counts the bytes still in the buffer too, after encoding, so the size loop in main needs no
    // flush to see its progress.
    std::uint64_t written() const { return m_written + m_buf.size(); }

    void put(const std::string &s)
    {
        // The text comes in as UTF-8 and each call is converted by itself, so a piece must not end
        // inside a character.
        if (m_encoding)
            m_buf += pelmora::encodeAll(*m_encoding, QString::fromStdString(s)).toStdString();
        else
            m_buf += s;
        if (m_buf.size() >= (1u << 20))
            flush();
    }
    void flush()
    {
        std::fwrite(m_buf.data(), 1, m_buf.size(), m_out);
        // Must come before clear(), which would lose the size.
        m_written += m_buf.size();
        m_buf.clear();
    }

private:
    std::FILE *m_out;
    std::optional<pelmora::Encoding> m_encoding;
    std::string m_buf;
    std::uint64_t m_written = 0;
};

// Builds the page as head(), any number of section() calls, then tail(). One random sequence feeds
// all the parts, so an added or removed draw changes everything generated after it.
class Generator {
public:
    // The label's pointer is kept, not its text, so the string must outlive the generator.
    Generator(Page &page, const char *label) : m_page(page), m_rng(0x9E3779B97F4A7C15ULL), m_label(label)
    {
        if (std::string(label) != "utf-8") {
            m_words = JapaneseWords;
            m_wordCount = JapaneseWordCount;
        }
    }

    void head()
    {
        m_page.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"" + std::string(m_label) + "\">\n"
                   "<title>A generated page</title>\n"
                   "<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n");
    }

    void section()
    {
        ++m_section;
        m_page.put("<h2 id=\"s" + std::to_string(m_section) + "\">" + words(2 + m_rng.below(5)) + "</h2>\n");
        // 2 to 5 paragraphs; the list and the table are drawn independently, so a section may have
        // both or neither.
        const int paragraphs = 2 + m_rng.below(4);
        for (int i = 0; i < paragraphs; ++i)
            paragraph();
        if (m_rng.chance(40))
            list();
        if (m_rng.chance(25))
            table();
    }

    void tail() { m_page.put("</body>\n</html>\n"); }

private:
    std::string words(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i)
                s += ' ';
            s += m_words[m_rng.below(m_wordCount)];
        }
        return s;
    }

    std::string url()
    {
        // Takes the path from Words even on a Japanese page, which keeps the address ASCII in
        // every encoding.
        return "https://" + std::string(Hosts[m_rng.below(5)]) + "/" + std::to_string(m_rng.below(100000))
               + "/" + Words[m_rng.below(80)] + ".html";
    }

    std::string anchor()
    {
        std::string text = words(1 + m_rng.below(4));
        if (m_rng.chance(10))
            text = "<b>" + text + "</b> " + words(1);
        if (m_rng.chance(8))
            text += "\n" + words(2); // anchor text across a line break
        if (m_rng.chance(5))
            return "<A HREF=\"" + url() + "\">" + text + "</A>";
        // Reached only when the upper-case form was not chosen, so this form makes up 5% of the
        // remaining 95%, or 4.75% of anchors.
        if (m_rng.chance(5))
            return "<a class=\"ext\" href=\"" + url() + "\">" + text + "</a>"; // no "<a href" here
        return "<a href=\"" + url() + "\" title=\"" + words(2) + "\">" + text + "</a>";
    }

    std::string image()
    {
        return "<img src=\"/img/" + std::to_string(m_rng.below(5000)) + ".jpg\" alt=\"" + words(3)
               + "\" width=\"" + std::to_string(100 + m_rng.below(900)) + "\">";
    }

    // Filler with inline elements, broken into lines of some 80 bytes.
    void paragraph()
    {
        std::string p = "<p>";
        std::size_t lineStart = 0;
        const int items = 20 + m_rng.below(60);
        for (int i = 0; i < items; ++i) {
            // One draw picks the kind: 0-5 an anchor, 6-7 an image, 8-10 emphasis, and 11-99 a
            // plain word.
            const int r = m_rng.below(100);
            std::string item;
            if (r < 6)
                item = anchor();
            else if (r < 8)
                item = image();
            else if (r < 11)
                item = "<em>" + words(1 + m_rng.below(3)) + "</em>";
            else
                item = m_words[m_rng.below(m_wordCount)];
            // The break replaces the blank before an item once the line has passed 80 bytes, so
            // lines run over a little but no tag is cut. With lineStart 0 and 90 bytes in p, the
            // newline lands at index 90 and lineStart becomes 91. Sizes are those of the UTF-8
            // text, before any encoding.
            if (p.size() - lineStart > 80) {
                p += '\n';
                lineStart = p.size();
            } else if (i) {
                p += ' ';
            }
            p += item;
        }
        m_page.put(p + ".</p>\n");
    }

    void list()
    {
        std::string s = "<ul class=\"links\">\n";
        const int n = 3 + m_rng.below(6);
        for (int i = 0; i < n; ++i)
            s += "  <li>" + (m_rng.chance(50) ? anchor() : words(3 + m_rng.below(6))) + "</li>\n";
        m_page.put(s + "</ul>\n");
    }

    void table()
    {
        std::string s = "<table>\n<tr><th>" + words(1) + "</th><th>" + words(1) + "</th><th>" + words(1)
                        + "</th></tr>\n";
        const int rows = 2 + m_rng.below(8);
        for (int r = 0; r < rows; ++r) {
            // Rows count from 0, so the second, fourth and so on get the class.
            s += r % 2 ? "<tr class=\"odd\">" : "<tr>";
            for (int c = 0; c < 3; ++c)
                s += (c == 2 ? "<td class=\"num\">" + std::to_string(m_rng.below(10000)) : "<td>" + words(2))
                     + "</td>";
            s += "</tr>\n";
        }
        m_page.put(s + "</table>\n");
    }

    Page &m_page;
    Random m_rng;
    const char *m_label;
    // Must change together with m_wordCount, which bounds the index into it.
    const char *const *m_words = Words;
    int m_wordCount = WordCount;
    int m_section = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "Usage: gen_page SIZE_MB OUT [LABEL]\n");
        return 2;
    }
    const char *label = argc == 4 ? argv[3] : "utf-8";
    const std::optional<pelmora::Encoding> encoding = pelmora::encodingForLabel(label);
    // Any label for UTF-8 is refused here, since Generator compares the label only with the exact
    // text "utf-8" and would take another spelling for a Japanese page.
    if (argc == 4 && (!encoding || *encoding == pelmora::Encoding::Utf8)) {
        std::fprintf(stderr, "gen_page: '%s' names no encoding other than UTF-8\n", label);
        return 2;
    }
    char *end = nullptr;
    const double megabytes = std::strtod(argv[1], &end);
    // Refuses trailing characters, as in "5x", and, written as a negation, NaN as well as zero and
    // negative sizes. An empty argument parses as 0 and is refused too.
    if (*end != '\0' || !(megabytes > 0)) {
        std::fprintf(stderr, "gen_page: bad size '%s'\n", argv[1]);
        return 2;
    }
    // Binary mode keeps Windows from turning LF into CR LF, which would alter the bytes and their
    // count.
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "gen_page: cannot create %s\n", argv[2]);
        return 2;
    }
    // Fractions work: 0.5 gives 524288 bytes.
    const auto target = std::uint64_t(megabytes * 1024 * 1024);
    Page page(out, argc == 4 ? encoding : std::nullopt);
    Generator gen(page, label);
    gen.head();
    // Tested between whole sections, so the page passes the target by less than one section, plus
    // the tail.
    while (page.written() < target)
        gen.section();
    gen.tail();
    page.flush();
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    const bool ok = std::fclose(out) == 0;
    if (!ok)
        std::fprintf(stderr, "gen_page: cannot write %s\n", argv[2]);
    return ok ? 0 : 1;
}
