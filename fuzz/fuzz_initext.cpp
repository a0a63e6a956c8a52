// The settings file's INI text: any bytes parse; a text written under a name
// reads back exactly; every other value keeps its stored form and every
// other line its bytes.
//
// Input: `section NUL name NUL value NUL file`, section and name in UTF-8;
// the value in UTF-8, or after a leading FF FE as UTF-16LE code units.

#include "input.h"

#include "core/initext.h"

#include <QList>

#include <algorithm>
#include <utility>
#include <vector>

using namespace pelmora;

namespace {

QByteArray trimmedName(QByteArrayView v)
{
    return v.toByteArray().trimmed();
}

// The names the text holds: every header's section, every value line's name.
void namesIn(const QByteArray &bytes, QList<QByteArray> &sections, QList<QByteArray> &names)
{
    sections << QByteArray();
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith('[') && t.contains(']'))
            sections << trimmedName(t.sliced(1, t.indexOf(']') - 1));
        else if (const qsizetype eq = line.indexOf('='); eq >= 0)
            names << trimmedName(line.first(eq));
        if (sections.size() > 12 || names.size() > 12)
            break;
    }
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// `after` is `before` with one stretch changed, and that stretch of
// `before` lies within one line: a value's stored form replaced, or lines
// put in between two bytes.
bool onlyOneChange(const QByteArray &before, const QByteArray &after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return !before.sliced(head, before.size() - head - tail).contains('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QString section = QString::fromUtf8(in.part());
    const QString name = QString::fromUtf8(in.part());
    const QByteArrayView valueBytes = in.part();
    const QString value = valueBytes.startsWith("\xFF\xFE") ? fuzz::rawUtf16(valueBytes.sliced(2))
                                                             : QString::fromUtf8(valueBytes);
    const QByteArray file = in.rest().toByteArray();

    const IniText before(file);
    if (const std::optional<QByteArray> stored = before.find(section, name))
        IniText::decode(*stored); // any status, as long as it parses

    if (!IniText::canNameSection(section) || !IniText::canNameValue(name))
        return 0;
    IniText after = before;
    const QByteArray stored = IniText::encodeText(value);
    after.set(section, name, stored);
    fuzz::check(after.find(section, name) == stored, "the written form is found");
    const IniText::Value back = IniText::decode(stored);
    fuzz::check(back.status == IniText::Value::Text, "a written text decodes");
    fuzz::check(back.text == value, "a written text reads back", value);
    fuzz::check(onlyOneChange(file, after.bytes()), "other lines stay");

    QList<QByteArray> sections, names;
    namesIn(file, sections, names);
    for (const QByteArray &s : std::as_const(sections)) {
        for (const QByteArray &n : std::as_const(names)) {
            const QString s16 = QString::fromUtf8(s), n16 = QString::fromUtf8(n);
            if (sameName(s16, section) && sameName(n16, name))
                continue;
            fuzz::check(before.find(s16, n16) == after.find(s16, n16), "other values stay", s16 + u'/' + n16);
        }
    }
    return 0;
}
