// Contrast figures and the colours chosen to keep text readable.

#include "toolkit/palettecolors.h"

#include <QtTest>

class TestPaletteColors : public QObject {
    Q_OBJECT
private slots:
    void contrast_data();
    void contrast();
    void darkPalette_data();
    void darkPalette();
    void withContrast_data();
    void withContrast();
    void shownTextColor();
};

void TestPaletteColors::contrast_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance from 0 to 1, so white
    // and black give 1.05 / 0.05 = 21, the largest possible. Equal colours give 1, the smallest.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either way round") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(200, 10, 10) << QColor(200, 10, 10) << 1.0;
    QTest::newRow("mid grey on white") << QColor(128, 128, 128) << QColor(Qt::white) << 3.95;
    QTest::newRow("black on dark grey") << QColor(Qt::black) << QColor(53, 53, 53) << 1.72;
    QTest::newRow("navy on white") << QColor(0, 0, 128) << QColor(Qt::white) << 16.0;
}

void TestPaletteColors::contrast()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The expected figures are rounded, hence the tolerance; a failure prints the ratio found.
    QVERIFY2(qAbs(tk::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(tk::contrastRatio(a, b))));
}

void TestPaletteColors::darkPalette_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << QColor(Qt::white) << QColor(239, 239, 239) << false;
    QTest::newRow("dark") << QColor(35, 38, 41) << QColor(49, 54, 59) << true;
    // One dark role out of the two is enough, whichever it is.
    QTest::newRow("dark base only") << QColor(30, 30, 30) << QColor(239, 239, 239) << true;
    QTest::newRow("dark window only") << QColor(Qt::white) << QColor(60, 60, 60) << true;
    // These two rows fix the limit for greys: 128 still counts as light, 127 is dark.
    QTest::newRow("just light") << QColor(128, 128, 128) << QColor(128, 128, 128) << false;
    QTest::newRow("just dark") << QColor(127, 127, 127) << QColor(Qt::white) << true;
}

void TestPaletteColors::darkPalette()
{
    QFETCH(QColor, base);
    QFETCH(QColor, window);
    QFETCH(bool, dark);
    // Just a starting palette; the two roles that the rows vary are set outright below.
    QPalette palette(Qt::black, Qt::white);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, window);
    QCOMPARE(tk::isDarkPalette(palette), dark);
}

void TestPaletteColors::withContrast_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("towards");
    QTest::addColumn<QColor>("expected"); // invalid: any colour with the contrast
    // A colour that already reads well comes back unchanged, not merely close to it.
    QTest::newRow("enough already") << QColor(Qt::yellow) << QColor(40, 40, 40) << QColor(Qt::white)
                                    << QColor(Qt::yellow);
    // Grey starts at a contrast of about 3.85 here and the target colour has about 13, so the
    // result lies somewhere between them. The invalid QColor makes the test check the ratio
    // instead of an exact colour.
    QTest::newRow("grey on dark") << QColor(128, 128, 128) << QColor(35, 38, 41) << QColor(239, 240, 241)
                                  << QColor();
    QTest::newRow("navy on dark") << QColor(0, 0, 128) << QColor(49, 54, 59) << QColor(Qt::white) << QColor();
    QTest::newRow("black on dark") << QColor(Qt::black) << QColor(30, 30, 30) << QColor(220, 220, 220)
                                   << QColor();
    // Even the text colour falls short: black or white, whichever reads.
    QTest::newRow("dim text, dark") << QColor(60, 60, 60) << QColor(30, 30, 30) << QColor(80, 80, 80)
                                    << QColor(Qt::white);
    // Against 230 grey, black has a contrast of about 16.8 and white about 1.2, so black is taken.
    // In the row above, 30 grey gives white about 16.7 and black about 1.3.
    QTest::newRow("dim text, light") << QColor(200, 200, 200) << QColor(230, 230, 230)
                                     << QColor(190, 190, 190) << QColor(Qt::black);
}

void TestPaletteColors::withContrast()
{
    QFETCH(QColor, color);
    QFETCH(QColor, background);
    QFETCH(QColor, towards);
    QFETCH(QColor, expected);
    const QColor shown = tk::withContrast(color, background, towards);
    const double ratio = tk::contrastRatio(shown, background);
    // Holds for every row, also those with an exact expected colour. Rows without one get an upper
    // limit as well, 0.1 above the minimum.
    QVERIFY2(ratio >= tk::MinimumTextContrast, qPrintable(QString::number(ratio)));
    if (expected.isValid()) {
        QCOMPARE(shown, expected);
    } else {
        // Moved no further than needed: still nearer the colour than the target.
        QVERIFY2(ratio < tk::MinimumTextContrast + 0.1, qPrintable(QString::number(ratio)));
    }
}

void TestPaletteColors::shownTextColor()
{
    // Both roles are light, so no correction applies: even yellow on white, with a contrast of
    // about 1.07, has to come back as designed.
    QPalette light(Qt::black, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    // A light palette keeps the designed colours, readable or not.
    for (const QColor &designed : {QColor(128, 128, 128), QColor(Qt::black), QColor(255, 255, 0)})
        QCOMPARE(tk::shownTextColor(designed, light, QPalette::Base, QPalette::Text), designed);

    // Window stays light in this copy; the dark Base alone turns the correction on.
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    dark.setColor(QPalette::Text, QColor(239, 240, 241));
    // Black is the palette's own text colour.
    QCOMPARE(tk::shownTextColor(Qt::black, dark, QPalette::Base, QPalette::Text), QColor(239, 240, 241));
    // Grey is moved only until it reads and does not jump to the text colour as black does.
    // Otherwise text designed in grey would look the same as ordinary text.
    const QColor grey = tk::shownTextColor(QColor(128, 128, 128), dark, QPalette::Base, QPalette::Text);
    QVERIFY(tk::contrastRatio(grey, dark.color(QPalette::Base)) >= tk::MinimumTextContrast);
    QVERIFY(grey != dark.color(QPalette::Text)); // still a grey of its own
}

// Colours and palettes need no application object, so none is created.
QTEST_APPLESS_MAIN(TestPaletteColors)
#include "test_palettecolors.moc"
