#include "paths.h"

#include "platform/platform.h"

namespace pelmora {

QString startupFileName(const QStringList &args)
{
    if (args.size() < 2)
        return QString();
    QString name = trimControl(args.at(1));
    // A path with blanks that came unquoted was split by the shell.
    for (qsizetype i = 2; i <= 4 && i < args.size(); ++i)
        name += u' ' + args.at(i);
    return name;
}

QString trimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString folderPartWith(const QString &path, QStringView separators, QStringView driveMarks)
{
    const auto isMark = [&](QChar c) { return separators.contains(c) || driveMarks.contains(c); };
    qsizetype i = path.size(); // one past the last separator or mark, 0 if none
    while (i > 0 && !isMark(path.at(i - 1)))
        --i;
    if (i > 1 && separators.contains(path.at(i - 1)) && !isMark(path.at(i - 2)))
        --i;
    return path.left(i);
}

QString folderPart(const QString &path)
{
    return folderPartWith(path, platform::folderSeparators(), platform::driveMarks());
}

} // namespace pelmora
