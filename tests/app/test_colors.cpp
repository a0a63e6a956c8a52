// The fixed colours of the panes, the about box and the toolbar pictures
// on a light palette, and what they become on a dark one.

#include "support_mainwindow.h"

#include "app/about.h"
#include "toolkit/palettecolors.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

namespace {

QPalette makePalette(const QColor &window, const QColor &base, const QColor &text)
{
    QPalette p(text, window, window.lighter(130), window.darker(130), window.darker(115), text, text, base,
               window);
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

const QPalette Light = makePalette(QColor(239, 239, 239), Qt::white, Qt::black);

// Sets the application's palette for the life of a test.
class AppPalette {
public:
    explicit AppPalette(const QPalette &palette) : m_old(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~AppPalette() { QApplication::setPalette(m_old); }

private:
    QPalette m_old;
};

QColor textColor(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}

// The about box's text colours, with the background each is read on.
struct Shown {
    const char *name;
    QColor color;
    QColor background;
};

std::vector<Shown> aboutTexts(const TfrmAbout &box)
{
    const QColor window = box.palette().color(QPalette::Window);
    return {
        {"Label2", textColor(box.Label2), window},
        {"Label9", textColor(box.Label9), window},
        {"Label6", textColor(box.Label6), window},
        {"Label3", textColor(box.Label3), window},
        {"Label4", textColor(box.Label4), window},
        {"Label5", textColor(box.Label5), window},
        {"btnOK", box.btnOK->palette().color(QPalette::ButtonText), box.palette().color(QPalette::Button)},
    };
}

std::vector<Shown> paneTexts(const TfrmMain &w)
{
    return {
        {"reSource", w.reSource->textColor(), w.reSource->palette().color(QPalette::Base)},
        {"reDest", w.reDest->textColor(), w.reDest->palette().color(QPalette::Base)},
    };
}

void verifyReadable(const std::vector<Shown> &texts)
{
    for (const Shown &t : texts) {
        const double ratio = tk::contrastRatio(t.color, t.background);
        QVERIFY2(ratio >= tk::MinimumTextContrast,
                 qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                                .arg(QLatin1String(t.name), t.color.name(), t.background.name())
                                .arg(ratio, 0, 'f', 2)));
    }
}

// The least contrast of the lines of a picture (WCAG, non-text).
constexpr double MinimumPictureContrast = 3.0;

// The share of a picture's outline, as shown on its button, that stands out
// from the button face. The outline is the opaque pixels next to a
// transparent one; as lines are smoothed, a point of it stands out when it
// or an opaque pixel beside it does.
double outlineShareVisible(const QImage &picture, const QColor &face)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0); // pixel for pixel
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(face);
    {
        QPainter p(&shown);
        p.drawImage(0, 0, image);
    }
    const auto opaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && qAlpha(image.pixel(x, y)) >= 128;
    };
    const auto standsOut = [&](int x, int y) {
        return opaque(x, y) && tk::contrastRatio(shown.pixel(x, y), face) >= MinimumPictureContrast;
    };
    int edge = 0;
    int visible = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!opaque(x, y) || (opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1)))
                continue;
            ++edge;
            if (standsOut(x, y) || standsOut(x - 1, y) || standsOut(x + 1, y) || standsOut(x, y - 1)
                || standsOut(x, y + 1))
                ++visible;
        }
    return edge ? double(visible) / edge : 0.0;
}

} // namespace

class TestColors : public QObject {
    Q_OBJECT
private slots:
    void lightKeepsDesignedColours();
    void darkIsReadable_data();
    void darkIsReadable();
    void followsAPaletteChange();
};

void TestColors::lightKeepsDesignedColours()
{
    const AppPalette palette(Light);
    MainWindowFixture f;
    auto w = f.create();
    QCOMPARE(w->reSource->textColor(), QColor(128, 128, 128));
    QCOMPARE(w->reDest->textColor(), QColor(Qt::black));

    const TfrmAbout box;
    QCOMPARE(textColor(box.Label1), QColor(128, 128, 128));
    QCOMPARE(textColor(box.Label2), QColor(255, 255, 0));
    QCOMPARE(textColor(box.Label9), QColor(Qt::black));
    QCOMPARE(textColor(box.Label6), QColor(0, 0, 128));
    for (const QLabel *label : {box.Label3, box.Label4, box.Label5})
        QCOMPARE(textColor(label), QColor(Qt::black));
    QCOMPARE(box.btnOK->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

void TestColors::darkIsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("dark grey") << makePalette(QColor(53, 53, 53), QColor(42, 42, 42), QColor(Qt::white));
    QTest::newRow("blue-grey") << makePalette(QColor(49, 54, 59), QColor(35, 38, 41), QColor(239, 240, 241));
    QTest::newRow("black base, light window")
        << makePalette(QColor(230, 230, 230), QColor(Qt::black), QColor(200, 200, 200));
    QTest::newRow("dim text") << makePalette(QColor(40, 40, 40), QColor(30, 30, 30), QColor(90, 90, 90));
}

void TestColors::darkIsReadable()
{
    QFETCH(QPalette, palette);
    const AppPalette applied(palette);
    MainWindowFixture f;
    auto w = f.create();
    verifyReadable(paneTexts(*w));
    const TfrmAbout box;
    verifyReadable(aboutTexts(box));

    // Every hand-drawn picture keeps most of its outline visible.
    for (const tk::SpeedButton *button : w->findChildren<tk::SpeedButton *>()) {
        const QColor face = button->palette().color(QPalette::Button);
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage picture = button->icon().pixmap(QSize(16, 16), ratio).toImage();
            const double share = outlineShareVisible(picture, face);
            QVERIFY2(share >= 2.0 / 3, qPrintable(QStringLiteral("%1 at %2x: %3 of its outline")
                                                   .arg(button->hint()).arg(ratio).arg(share, 0, 'f', 2)));
        }
    }
}

void TestColors::followsAPaletteChange()
{
    const AppPalette applied(Light);
    MainWindowFixture f;
    auto w = f.show();
    const QImage lightPicture = w->btnAnchors->icon().pixmap(16).toImage();

    QApplication::setPalette(makePalette(QColor(49, 54, 59), QColor(35, 38, 41), QColor(239, 240, 241)));
    QCoreApplication::processEvents(); // the new palette reaches the widgets from the event loop
    verifyReadable(paneTexts(*w));
    QVERIFY(w->btnAnchors->icon().pixmap(16).toImage() != lightPicture);

    QApplication::setPalette(Light);
    QCoreApplication::processEvents();
    QCOMPARE(w->reSource->textColor(), QColor(128, 128, 128));
    QCOMPARE(w->reDest->textColor(), QColor(Qt::black));
    QCOMPARE(w->btnAnchors->icon().pixmap(16).toImage(), lightPicture);
}

QTEST_MAIN(TestColors)
#include "test_colors.moc"
