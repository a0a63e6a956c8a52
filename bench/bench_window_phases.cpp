/*
 * Times appending a page's copied anchor snippets to a freshly shown pane, ten times over, with
 * loading and extraction done once beforehand.
 */
#include "core/extract.h"
#include "core/markers.h"
#include "core/textfile.h"
#include "toolkit/richedit.h"
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QElapsedTimer t;
    const QString text = pelmora::loadTextFile(argv[1]);
    QStringList copied;
    const auto &pair = pelmora::fixedPair(pelmora::FixedPass::Anchors);
    pelmora::extractTags(text, pair.start.toString(), pair.end.toString(), [&](const pelmora::Snippet &sn) {
        // fromRawData copies no characters: the strings point into text's buffer, so text must
        // stay alive and unmodified while they are in use.
        if (sn.copied()) copied.append(QString::fromRawData(text.constData() + sn.offset, sn.size));
    });
    for (int run = 0; run < 10; ++run) {
        tk::RichEdit dst;
        dst.resize(600, 150);
        dst.show();
        t.start();
        dst.appendLines(copied);
        double d = t.nsecsElapsed() / 1e6; t.restart();
        std::printf("append %.1f\n", d);
    }
}
