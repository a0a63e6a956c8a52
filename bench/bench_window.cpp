// bench_window [MB...]: opens a generated page of each size (default 2 and
// 20 MiB) in the main window, offscreen, runs Export Anchors and prints the
// load time, the export time and the peak memory. Each size runs in a
// process of its own, so its peak memory is its own.
//
// The pages come from gen_page (built next to this program) and are kept in
// $PELMORA_BENCH_OUT (default: <temp>/pelmora-bench) for the next run.
// RUNS=N repeats the export N times on fresh windows; the best time counts.

#include "app/main.h"
#include "app/statusbar.h"
#include "core/platform/platform.h"
#include "toolkit/application.h"
#include "toolkit/richedit.h"
#include "toolkit/scripteddialogs.h"
#include "toolkit/speedbutton.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double ms(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// One size, in this process.
int runOne(int argc, char **argv, const QString &page)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("PELMORA_SETTINGS", settings.filePath(QStringLiteral("Pelmora.conf")).toLocal8Bit());
    tk::Application app(argc, argv);
    tk::ScriptedDialogs dialogs; // a broken tag must not wait for a click
    const double baseMiB = pelmora::platform::peakMemoryMiB();
    const double fileMiB = QFileInfo(page).size() / 1048576.0;
    const int runs = std::max(1, qEnvironmentVariableIntValue("RUNS"));

    double bestLoad = 1e9, bestShow = 1e9, bestExport = 1e9, bestPaint = 1e9;
    int exported = 0, lines = 0;
    double peak = 0; // of one window: later runs would only add the freed heap
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        TfrmMain window({QStringLiteral("pelmora"), page}); // FormCreate loads the page
        const double load = ms(timer);
        window.show();
        settle();
        const double shown = ms(timer);

        timer.restart();
        window.btnAnchors->click();
        const double exportMs = ms(timer);
        window.reDest->repaint(); // what the user waits for: the output shown
        settle();
        const double painted = ms(timer);

        bestLoad = std::min(bestLoad, load);
        bestShow = std::min(bestShow, shown);
        bestExport = std::min(bestExport, exportMs);
        bestPaint = std::min(bestPaint, painted);
        exported = ExportedCount;
        lines = window.reDest->lineCount();
        window.hide();
        if (run == 0)
            peak = pelmora::platform::peakMemoryMiB();
    }
    std::printf("%7.1f MiB  load %7.1f ms (shown %7.1f)  export %7.1f ms (shown %7.1f)  "
                "%6d anchors, %6d output lines  peak %6.1f MiB (%.1fx file; %.1f MiB before load)\n",
                fileMiB, bestLoad, bestShow, bestExport, bestPaint, exported, lines, peak,
                peak / fileMiB, baseMiB);
    if (!dialogs.messages().isEmpty())
        std::printf("  messages: %s\n", qPrintable(dialogs.messages().first().text));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0)
        return runOne(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QStringList sizes = app.arguments().mid(1);
    if (sizes.isEmpty())
        sizes = {QStringLiteral("2"), QStringLiteral("20")};
    const QString outDir = qEnvironmentVariableIsSet("PELMORA_BENCH_OUT")
                               ? qEnvironmentVariable("PELMORA_BENCH_OUT")
                               : QDir::temp().filePath(QStringLiteral("pelmora-bench"));
    QDir().mkpath(outDir);
    const QString gen = QDir(app.applicationDirPath()).filePath(QStringLiteral("gen_page"));

    for (const QString &mb : sizes) {
        const QString page = QDir(outDir).filePath(QStringLiteral("page-%1.html").arg(mb));
        if (!QFileInfo::exists(page) && QProcess::execute(gen, {mb, page}) != 0) {
            std::fprintf(stderr, "cannot generate %s with %s\n", qPrintable(page), qPrintable(gen));
            return 1;
        }
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(app.applicationFilePath(), {QStringLiteral("--one"), page});
        if (!one.waitForFinished(-1) || one.exitCode() != 0)
            return 1;
    }
    return 0;
}
