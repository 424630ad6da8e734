// The windows on screens of device pixel ratio 2 and 3: the main window keeps
// its logical size and places, and paints the skin, its pictures and its
// icons from the drawings made for the screen's ratio, also after it moves to
// a screen of another ratio.
//
// The program runs on the offscreen platform at QT_SCALE_FACTOR=2 with two
// screens: the first at ratio 2, the second, with one and a half times its
// dots per inch, at ratio 3.
#include "framework/designwidgets.h"
#include "framework/pictures.h"
#include "player/picturecontrol.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

QImage drawing(const QString &name, qreal ratio)
{
    return QImage(pictures::path(name, ratio)).convertToFormat(QImage::Format_RGB32);
}

QImage grabbed(QWidget *window)
{
    QCoreApplication::processEvents();
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The arched title "Mp3 Vantor32" on the skin, in logical pixels: no control
// lies over it.
const QRect kTitle(24, 8, 89, 12);

QRect scaled(const QRect &logical, int ratio)
{
    return QRect(logical.topLeft() * ratio, logical.size() * ratio);
}

// How many of the 2 x 2 blocks of device pixels in a region (logical pixels
// at ratio 2) are not of one colour, and how many blocks there are. A 1x
// picture doubled up gives none.
std::pair<int, int> mixedBlocks(const QImage &image, const QRect &logical)
{
    int mixed = 0;
    int blocks = 0;
    for (int y = logical.top(); y <= logical.bottom(); ++y) {
        for (int x = logical.left(); x <= logical.right(); ++x) {
            const QRgb p = image.pixel(2 * x, 2 * y);
            mixed += image.pixel(2 * x + 1, 2 * y) != p || image.pixel(2 * x, 2 * y + 1) != p
                || image.pixel(2 * x + 1, 2 * y + 1) != p;
            ++blocks;
        }
    }
    return {mixed, blocks};
}

bool sameRegion(const QImage &a, const QImage &b, const QRect &region)
{
    return a.copy(region).convertToFormat(QImage::Format_RGB32) == b.copy(region).convertToFormat(QImage::Format_RGB32);
}

// A picture of the window's size at ratio 2 with one drawing of `name`
// stretched over `place` (logical pixels), smoothly, as a control paints it.
QImage stretchedDrawing(QSize deviceSize, const QRect &place, const QString &name, qreal drawnRatio)
{
    QImage image(deviceSize, QImage::Format_RGB32);
    image.setDevicePixelRatio(2);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(place, pictures::load(name, drawnRatio));
    return image;
}

// The mean of the largest channel difference per pixel over a region.
double meanDifference(const QImage &a, const QImage &b, const QRect &region)
{
    double sum = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::max(
                {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return sum / (region.width() * region.height());
}

} // namespace

class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void drawnRatioIsTheSmallestAtOrAboveTheScreens_data()
    {
        QTest::addColumn<qreal>("screen");
        QTest::addColumn<qreal>("drawn");
        QTest::newRow("below 1x") << 0.75 << 1.0;
        QTest::newRow("1x") << 1.0 << 1.0;
        QTest::newRow("1.25x") << 1.25 << 1.5;
        QTest::newRow("1.5x") << 1.5 << 1.5;
        QTest::newRow("1.5x and a rounding error") << 1.5000000001 << 1.5;
        QTest::newRow("1.75x") << 1.75 << 2.0;
        QTest::newRow("2x") << 2.0 << 2.0;
        QTest::newRow("2.5x") << 2.5 << 3.0;
        QTest::newRow("3x") << 3.0 << 3.0;
        QTest::newRow("beyond the largest") << 4.0 << 3.0;
    }

    void drawnRatioIsTheSmallestAtOrAboveTheScreens()
    {
        QFETCH(qreal, screen);
        QFETCH(qreal, drawn);
        QCOMPARE(pictures::drawnRatio(screen), drawn);
        const QPixmap skin = pictures::load(QStringLiteral("skin.png"), screen);
        QCOMPARE(skin.devicePixelRatio(), drawn);
        // The drawing covers the skin's logical size at its own ratio.
        QCOMPARE(skin.deviceIndependentSize().toSize(), QSize(305, 130));
    }

    void windowIsItsLogicalSizeTimesTheRatio()
    {
        MainWindowFixture f;
        QCOMPARE(f.form->devicePixelRatioF(), 2.0);
        QCOMPARE(f.form->size(), QSize(304, 129));
        QCOMPARE(f.form->Image1->geometry(), QRect(24, 96, 17, 17));
        const QPixmap shot = f.form->grab();
        QCOMPARE(shot.size(), QSize(608, 258));
        QCOMPARE(shot.devicePixelRatio(), 2.0);
    }

    void skinAndPicturesAreDrawnAtTheScreensRatio()
    {
        MainWindowFixture f;
        const QImage shot = grabbed(f.form);
        QCOMPARE(shot.size(), QSize(608, 258));

        // The skin is the 2x drawing itself, pixel for pixel, where nothing lies over it.
        QVERIFY(sameRegion(shot, drawing(QStringLiteral("skin.png"), 2), scaled(kTitle, 2)));

        // Not a doubled-up 1x picture: the title and the buttons have plenty of
        // 2 x 2 blocks of more than one colour, where the doubled 1x skin has none.
        const QImage doubled = drawing(QStringLiteral("skin.png"), 1).scaled(610, 260);
        QCOMPARE(mixedBlocks(doubled, kTitle).first, 0);
        const auto [titleMixed, titleBlocks] = mixedBlocks(shot, kTitle);
        QVERIFY2(titleMixed * 4 >= titleBlocks,
                 qPrintable(QStringLiteral("%1 of %2").arg(titleMixed).arg(titleBlocks)));
        for (PictureControl *button :
             {f.form->Image1, f.form->Image2, f.form->Image5, f.form->Image6, f.form->Image7, f.form->Image8}) {
            const auto [mixed, blocks] = mixedBlocks(shot, button->geometry());
            QVERIFY2(mixed * 4 >= blocks,
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(button->objectName()).arg(mixed).arg(blocks)));
            QCOMPARE(button->picture().devicePixelRatio(), 2.0);
        }

        // A stretched picture is painted from its 2x drawing: the control looks
        // like that drawing stretched to its place, and not like the 1x one.
        const std::pair<PictureControl *, const char *> stretched[] = {
            {f.form->Image1, "play.png"}, {f.form->Image5, "rewind.png"}, {f.form->Image8, "eject.png"}};
        for (const auto &[control, name] : stretched) {
            const QRect place = scaled(control->geometry(), 2);
            const double from2x = meanDifference(
                shot, stretchedDrawing(shot.size(), control->geometry(), QLatin1String(name), 2), place);
            const double from1x = meanDifference(
                shot, stretchedDrawing(shot.size(), control->geometry(), QLatin1String(name), 1), place);
            QVERIFY2(from2x * 4 < from1x,
                     qPrintable(QStringLiteral("%1: %2 from the 2x drawing, %3 from the 1x one")
                                    .arg(QLatin1String(name))
                                    .arg(from2x)
                                    .arg(from1x)));
        }

        // A natural-size picture is its 2x drawing, unscaled.
        const QRect khz = f.form->Image10->geometry();
        QVERIFY(sameRegion(shot.copy(scaled(khz, 2)), drawing(QStringLiteral("khz.png"), 2),
                           QRect(QPoint(0, 0), khz.size() * 2)));
    }

    void iconsHoldTheDrawingForTheScreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("size");
        for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
            const QString suffix = QStringLiteral(" @%1x").arg(ratio);
            QTest::newRow(qPrintable(QStringLiteral("main window") + suffix))
                << "icon-main.png" << ratio << QSize(32, 32);
            QTest::newRow(qPrintable(QStringLiteral("converters") + suffix))
                << "icon-tray.png" << ratio << QSize(32, 32);
            QTest::newRow(qPrintable(QStringLiteral("eject button") + suffix)) << "eject.png" << ratio << QSize(20, 10);
        }
    }

    void iconsHoldTheDrawingForTheScreen()
    {
        QFETCH(QString, name);
        QFETCH(qreal, ratio);
        QFETCH(QSize, size);
        MainWindowFixture f;
        const QIcon icon = name == QLatin1String("icon-main.png") ? f.form->windowIcon()
            : name == QLatin1String("eject.png")                  ? f.form->Command1->icon()
                                                                  : design::trayIcon();
        const QImage shown = icon.pixmap(size, ratio).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = drawing(name, ratio);
        QCOMPARE(shown.size(), drawn.size());
        QVERIFY(shown == drawn);
    }

    void movingToAScreenOfAnotherRatioRedraws()
    {
        MainWindowFixture f;
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QWindow *window = f.form->windowHandle();
        QVERIFY(window);

        window->setScreen(screens.at(1));
        QTRY_COMPARE(f.form->devicePixelRatioF(), 3.0);
        QTRY_COMPARE(f.form->size(), QSize(304, 129));
        QImage shot = grabbed(f.form);
        QCOMPARE(shot.size(), QSize(912, 387));
        QVERIFY(sameRegion(shot, drawing(QStringLiteral("skin.png"), 3), scaled(kTitle, 3)));
        QCOMPARE(f.form->Image1->picture().devicePixelRatio(), 3.0);
        QCOMPARE(f.form->size(), QSize(304, 129));
        QCOMPARE(f.form->Image1->geometry(), QRect(24, 96, 17, 17));

        window->setScreen(screens.at(0));
        QTRY_COMPARE(f.form->devicePixelRatioF(), 2.0);
        QTRY_COMPARE(f.form->size(), QSize(304, 129));
        shot = grabbed(f.form);
        QCOMPARE(shot.size(), QSize(608, 258));
        QVERIFY(sameRegion(shot, drawing(QStringLiteral("skin.png"), 2), scaled(kTitle, 2)));
        QCOMPARE(f.form->Image1->picture().devicePixelRatio(), 2.0);
    }
};

int main(int argc, char *argv[])
{
    // Two offscreen screens: 96 and 144 dots per inch, at twice the scale.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [
        {"name": "first", "x": 0, "y": 0, "width": 1600, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96},
        {"name": "second", "x": 1600, "y": 0, "width": 2400, "height": 1800, "logicalDpi": 144, "logicalBaseDpi": 96}
    ]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    qputenv("QT_SCALE_FACTOR", "2");

    QApplication app(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
