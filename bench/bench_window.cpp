// bench_window [MB...]: opens a generated page of each size (default 2 and
// 20 MiB) in the main window, offscreen, runs Export Anchors and prints the
// load time, the export time and the peak memory, beside the time
// `pelmora-extract --anchors` takes on the same page. Then it scrolls the
// source pane to places all over the page, and types, deletes and pastes in
// the middle of a line of LINE_MB MiB (default 5; 0 skips it), each until
// painted. Each size runs in a process of its own, so its peak memory is
// its own.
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

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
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

// Best wall time of `pelmora-extract --anchors page`, output discarded.
double cliMs(const QString &page, int runs)
{
    const QString bin = QStringLiteral(PELMORA_EXTRACT_BIN);
    if (bin.isEmpty())
        return 0;
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        cli.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        cli.start(bin, {QStringLiteral("--anchors"), page});
        if (!cli.waitForFinished(-1))
            return 0;
        best = std::min(best, ms(timer));
    }
    return best;
}

// The worst and the median time of `step` followed by a repaint of the pane.
template <typename Step>
void timePainted(const char *what, tk::RichEdit *pane, int runs, Step step)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        step(run);
        pane->repaintNow();
        times.push_back(ms(timer));
    }
    std::sort(times.begin(), times.end());
    std::printf("    %-34s median %7.2f ms  worst %7.2f ms  (%d runs)\n", what, times[times.size() / 2],
                times.back(), runs);
}

void sendKey(QWidget *to, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}

// Scrolling all over the loaded page, then editing in a long line.
void paneFigures(TfrmMain &window, double lineMiB)
{
    tk::RichEdit *pane = window.reSource;
    QScrollBar *bar = pane->verticalScrollBar();
    QRandomGenerator rng(15);
    timePainted("scroll to a random place", pane, 50,
                [&](int) { bar->setValue(int(rng.bounded(bar->maximum() + 1))); });
    timePainted("scroll by one row", pane, 50, [&](int) { bar->setValue(bar->value() + 1); });
    timePainted("scroll to the end and back", pane, 10,
                [&](int run) { bar->setValue(run % 2 ? 0 : bar->maximum()); });
    if (lineMiB <= 0)
        return;

    // Minified markup: no line breaks, blanks only inside tags and text.
    const QString words[] = {QStringLiteral("item"), QStringLiteral("caf\u00e9"), QStringLiteral("news"),
                             QStringLiteral("of the day"), QStringLiteral("\u65e5\u672c"), QStringLiteral("more")};
    QString line;
    const qsizetype size = qsizetype(lineMiB * 1048576);
    line.reserve(size + 200);
    while (line.size() < size) {
        line += QStringLiteral("<a href=\"/p/%1.html\" class=\"c%2\">%3 %4</a><span>%5</span>")
                    .arg(rng.bounded(100000))
                    .arg(rng.bounded(10))
                    .arg(words[rng.bounded(6)], words[rng.bounded(6)])
                    .arg(rng.bounded(1000));
    }
    const QString piece = line.left(70);
    QElapsedTimer timer;
    timer.start();
    pane->setText(QStringLiteral("<html>\r\n") + line + QStringLiteral("\r\n</html>\r\n"));
    pane->setFocus();
    pane->setSelection(8 + int(line.size() / 2), 0);
    pane->repaintNow();
    std::printf("    %.1f MiB line: set, caret to its middle, painted in %.1f ms\n", lineMiB, ms(timer));
    timePainted("key press in the line", pane, 50, [&](int) { sendKey(pane, Qt::Key_X, QStringLiteral("x")); });
    timePainted("Backspace in the line", pane, 50, [&](int) { sendKey(pane, Qt::Key_Backspace); });
    QApplication::clipboard()->setText(piece.repeated(10));
    timePainted("paste of 700 characters", pane, 50, [&](int) { pane->paste(); });
    timePainted("scroll in the line", pane, 50, [&](int) { bar->setValue(int(rng.bounded(bar->maximum() + 1))); });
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
    const double cli = cliMs(page, std::max(3, runs));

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
        if (run == 0)
            peak = pelmora::platform::peakMemoryMiB();
        if (run == runs - 1) {
            const QByteArray lineMb = qgetenv("LINE_MB");
            paneFigures(window, lineMb.isEmpty() ? 5.0 : lineMb.toDouble());
        }
        window.hide();
    }
    std::printf("%7.1f MiB  load %7.1f ms (shown %7.1f)  export %7.1f ms (shown %7.1f)  "
                "%6d anchors, %6d output lines  peak %6.1f MiB (%.1fx file; %.1f MiB before load)\n",
                fileMiB, bestLoad, bestShow, bestExport, bestPaint, exported, lines, peak,
                peak / fileMiB, baseMiB);
    std::printf("    pelmora-extract --anchors %.1f ms (best of %d); the window's load and export "
                "until shown: %.1f ms, %.1fx that\n",
                cli, std::max(3, runs), bestShow + bestPaint, cli > 0 ? (bestShow + bestPaint) / cli : 0.0);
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
