// The program's icon: the sizes rendered from its one drawing, on the main
// window and in the about box.

#include "support_mainwindow.h"

#include "app/about.h"

#include <QLabel>
#include <QtTest>

#include <algorithm>

class TestIcon : public QObject {
    Q_OBJECT
private slots:
    void everySize();
};

void TestIcon::everySize()
{
    MainWindowFixture f;
    auto w = f.create();
    const QIcon icon = w->windowIcon();
    QList<QSize> sizes;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        sizes << QSize(size, size);
    QList<QSize> available = icon.availableSizes();
    std::sort(available.begin(), available.end(),
              [](const QSize &a, const QSize &b) { return a.width() < b.width(); });
    QCOMPARE(available, sizes);
    for (const QSize &size : sizes) {
        const QImage image = icon.pixmap(size, 1.0).toImage();
        QCOMPARE(image.size(), size);
        // Drawn, not blank: the page in the middle is opaque.
        QCOMPARE(qAlpha(image.pixel(size.width() / 3, size.height() / 2)), 255);
    }

    const TfrmAbout box;
    const QPixmap picture = box.Image1->pixmap();
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(32, 32));
    QCOMPARE(picture.toImage(), icon.pixmap(QSize(32, 32), picture.devicePixelRatio()).toImage());
}

QTEST_MAIN(TestIcon)
#include "test_icon.moc"
