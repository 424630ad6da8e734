// The pictures compiled in as resources, each drawn for every device pixel
// ratio: their sizes and formats, the colours the window design fixes, that
// the larger drawings show the same picture, and that the generator still
// draws exactly the committed files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#ifndef VANTOR_SKINGEN_PATH
#error "VANTOR_SKINGEN_PATH must name the vantor-skingen executable"
#endif
#ifndef VANTOR_ASSETS_DIR
#error "VANTOR_ASSETS_DIR must name the folder of the committed pictures"
#endif

namespace {

// The skin's body colour. Button corners must show it, the options picture may use only it and
// pure red, and several skin points are fixed to it.
constexpr QRgb kBody = 0xFF2B2B34;

// The device pixel ratios every picture is drawn for.
const QList<double> kRatios{1.0, 1.5, 2.0, 3.0};

// "skin.png" drawn at ratio: "skin.png", "skin@1.5x.png", "skin@2x.png", ...
QString drawingName(const QString &name, double ratio)
{
    if (ratio == 1.0)
        return name;
    QString scaled = name;
    return scaled.insert(scaled.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(ratio));
}

// Data rows within one test need distinct names, so the label is joined with the ratio, as in
// "skin @1.5x".
QString rowName(const QString &label, double ratio)
{
    return QStringLiteral("%1 @%2x").arg(label).arg(ratio);
}

// A drawing's size: the logical size times the ratio, a half pixel rounded up.
QSize deviceSize(QSize logical, double ratio)
{
    // The play picture is 23x18 logical. At 1.5 that is 34.5 x 27, which rounds up to 35 x 27.
    return QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
}

// The device pixel under the centre of a logical pixel.
QPoint devicePoint(QPoint logical, double ratio)
{
    // At ratio 1 this is the point itself. At 1.5, logical (22, 17) gives floor(33.75),
    // floor(26.25) = (33, 26), inside the 35 x 27 drawing.
    return QPoint(int(std::floor((logical.x() + 0.5) * ratio)), int(std::floor((logical.y() + 0.5) * ratio)));
}

enum class Alpha {
    None,        // stored without an alpha channel
    // Such a picture needs at least one pixel with alpha 0 and at least one with alpha 255.
    Transparent, // has fully transparent and fully opaque pixels
};

// Reads from the compiled-in resources rather than the committed folder. A missing drawing gives a
// null image, which the callers check.
QImage asset(const QString &name, double ratio = 1.0)
{
    return QImage(QStringLiteral(":/assets/") + drawingName(name, ratio)).convertToFormat(QImage::Format_ARGB32);
}

// Distinct ARGB values, so the same RGB at two alphas counts as two colours.
QSet<QRgb> colours(const QImage &image)
{
    QSet<QRgb> set;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            set.insert(image.pixel(x, y));
    return set;
}

bool anyPixel(const QImage &image, const std::function<bool(QRgb)> &test)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y)))
                return true;
    return false;
}

// The sum of the three channels, 0 to 765, used only to order pixels from darker to lighter.
int lightness(QRgb p)
{
    return qRed(p) + qGreen(p) + qBlue(p);
}

// Drops alpha and pads to six upper-case hex digits: 0xFF2B2B34 gives "#2B2B34". Comparisons made
// through it therefore ignore alpha.
QString hex(QRgb p)
{
    return QStringLiteral("#%1").arg(p & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

struct GeneratorRun {
    int exitCode = -1;
    QByteArray errors;
};

GeneratorRun runGenerator(const QStringList &arguments)
{
    QProcess generator;
    generator.start(QStringLiteral(VANTOR_SKINGEN_PATH), arguments);
    // A timeout, a failed start or a crash is reported as exit code -1, along with whatever the
    // process wrote to stderr.
    if (!generator.waitForFinished(120000) || generator.exitStatus() != QProcess::NormalExit)
        return {-1, generator.readAllStandardError()};
    return {generator.exitCode(), generator.readAllStandardError()};
}

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private:
    // A private helper rather than a slot, so QtTest does not run it as a test; the data functions
    // that share the ratio column call it.
    static void ratios_data();

private slots:
    void pictureFormat_data();
    void pictureFormat();
    void pictureBackground_data();
    void pictureBackground();
    void optionsWordIsHardEdged_data();
    void optionsWordIsHardEdged();
    void playingWordIsMaroonOnTransparent_data();
    void playingWordIsMaroonOnTransparent();
    void pictureCarriesColour_data();
    void pictureCarriesColour();
    void skinRegionColours_data();
    void skinRegionColours();
    void transportTrayDarkensTowardItsEdges();
    void largerDrawingsShowTheSamePicture_data();
    void largerDrawingsShowTheSamePicture();
    void resourcesListEveryCommittedPicture();
    void generatorReproducesCommittedFiles();
    void generatorRefusesBadOutput_data();
    void generatorRefusesBadOutput();
};

void TestAssets::pictureFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size"); // in device pixels
    QTest::addColumn<Alpha>("alpha");
    // The count is taken on the ARGB32 conversion, so it covers distinct ARGB values.
    QTest::addColumn<int>("maxColours"); // 0: no limit

    struct Row {
        const char *label;
        const char *name;
        QSize logical;
        Alpha alpha;
        int maxColours;
    };
    const Row rows[] = {
        {"skin", "skin.png", {305, 130}, Alpha::None, 0},
        {"play", "play.png", {23, 18}, Alpha::None, 0},
        {"stop", "stop.png", {23, 14}, Alpha::None, 0},
        {"rewind", "rewind.png", {23, 14}, Alpha::None, 0},
        {"fast forward", "fastforward.png", {22, 13}, Alpha::None, 0},
        {"pause", "pause.png", {24, 15}, Alpha::None, 0},
        {"eject", "eject.png", {20, 10}, Alpha::None, 0},
        {"minimise", "minimise.png", {10, 10}, Alpha::None, 0},
        {"close", "close.png", {12, 12}, Alpha::None, 0},
        {"options", "options.png", {77, 29}, Alpha::None, 0},
        {"khz", "khz.png", {20, 20}, Alpha::None, 0},
        {"kbits", "kbits.png", {27, 20}, Alpha::None, 0},
        {"playing", "playing.png", {70, 20}, Alpha::Transparent, 0},
        {"volume", "volume.png", {65, 20}, Alpha::None, 0},
        {"main icon", "icon-main.png", {32, 32}, Alpha::None, 256},
        {"tray icon", "icon-tray.png", {32, 32}, Alpha::Transparent, 16},
    };
    // Each row becomes four, one per ratio, each carrying that drawing's file name and device
    // size.
    for (const Row &row : rows) {
        for (const double ratio : kRatios) {
            QTest::newRow(qPrintable(rowName(QLatin1String(row.label), ratio)))
                << drawingName(QLatin1String(row.name), ratio) << deviceSize(row.logical, ratio) << row.alpha
                << row.maxColours;
        }
    }
}

void TestAssets::pictureFormat()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(Alpha, alpha);
    QFETCH(int, maxColours);

    // Loaded without conversion, so that hasAlphaChannel reports how the file itself is stored.
    const QImage stored(QStringLiteral(":/assets/") + name);
    QVERIFY2(!stored.isNull(), qPrintable(name + QStringLiteral(" does not load")));
    // For example, the skin at 1.5 must be 458 x 195: 305 x 1.5 = 457.5 rounds up to 458, and 130
    // x 1.5 = 195.
    QCOMPARE(stored.size(), size);

    const QImage image = stored.convertToFormat(QImage::Format_ARGB32);
    if (alpha == Alpha::None) {
        QVERIFY(!stored.hasAlphaChannel());
    } else {
        QVERIFY(stored.hasAlphaChannel());
        QVERIFY(anyPixel(image, [](QRgb p) { return qAlpha(p) == 0; }));
        QVERIFY(anyPixel(image, [](QRgb p) { return qAlpha(p) == 255; }));
    }
    if (maxColours > 0)
        QVERIFY2(colours(image).size() <= maxColours,
                 qPrintable(QStringLiteral("%1 colours").arg(colours(image).size())));
}

// Pictures stand on the skin's body colour (or their own stated background)
// right to their edges, so they blend into the skin.
void TestAssets::pictureBackground_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QList<QPoint>>("points"); // logical
    QTest::addColumn<QRgb>("background");

    // Logical corner points; pictureBackground maps each one to the device pixel under its centre.
    const auto corners = [](int w, int h) { return QList<QPoint>{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}; };
    for (const double ratio : kRatios) {
        QTest::newRow(qPrintable(rowName("play", ratio))) << "play.png" << ratio << corners(23, 18) << kBody;
        QTest::newRow(qPrintable(rowName("stop", ratio))) << "stop.png" << ratio << corners(23, 14) << kBody;
        QTest::newRow(qPrintable(rowName("rewind", ratio))) << "rewind.png" << ratio << corners(23, 14) << kBody;
        QTest::newRow(qPrintable(rowName("fast forward", ratio)))
            << "fastforward.png" << ratio << corners(22, 13) << kBody;
        QTest::newRow(qPrintable(rowName("pause", ratio))) << "pause.png" << ratio << corners(24, 15) << kBody;
        // The tab narrows downward: its lower corners show the body.
        QTest::newRow(qPrintable(rowName("eject", ratio)))
            << "eject.png" << ratio << QList<QPoint>{{0, 9}, {19, 9}} << kBody;
        QTest::newRow(qPrintable(rowName("minimise", ratio))) << "minimise.png" << ratio << corners(10, 10) << kBody;
        QTest::newRow(qPrintable(rowName("close", ratio))) << "close.png" << ratio << corners(12, 12) << kBody;
        QTest::newRow(qPrintable(rowName("options", ratio))) << "options.png" << ratio << corners(77, 29) << kBody;
        // The khz and kbits pictures stand on pure black, and volume on its own dark colour,
        // rather than on the body colour.
        QTest::newRow(qPrintable(rowName("khz", ratio))) << "khz.png" << ratio << corners(20, 20) << QRgb(0xFF000000);
        QTest::newRow(qPrintable(rowName("kbits", ratio)))
            << "kbits.png" << ratio << corners(27, 20) << QRgb(0xFF000000);
        QTest::newRow(qPrintable(rowName("volume", ratio)))
            << "volume.png" << ratio << corners(65, 20) << QRgb(0xFF292931);
    }
}

void TestAssets::pictureBackground()
{
    QFETCH(QString, name);
    QFETCH(double, ratio);
    QFETCH(QList<QPoint>, points);
    QFETCH(QRgb, background);

    const QImage image = asset(name, ratio);
    QVERIFY(!image.isNull());
    for (const QPoint &logical : points) {
        // At 3x, the play picture's corner (22, 17) maps to (67, 52) in its 69 x 54 drawing.
        const QPoint p = devicePoint(logical, ratio);
        QVERIFY2(image.pixel(p) == background,
                 qPrintable(QStringLiteral("(%1, %2) is %3").arg(p.x()).arg(p.y()).arg(hex(image.pixel(p)))));
    }
}

void TestAssets::ratios_data()
{
    QTest::addColumn<double>("ratio");
    for (const double ratio : kRatios)
        QTest::newRow(qPrintable(QStringLiteral("@%1x").arg(ratio))) << ratio;
}

void TestAssets::optionsWordIsHardEdged_data()
{
    ratios_data();
}

void TestAssets::optionsWordIsHardEdged()
{
    QFETCH(double, ratio);
    // Pure red on the body colour and nothing in between: no antialiased edge.
    const QSet<QRgb> found = colours(asset(QStringLiteral("options.png"), ratio));
    // Set equality: both colours are present and no third one is, so a single antialiased edge
    // pixel fails.
    QCOMPARE(found, (QSet<QRgb>{0xFFFF0000, kBody}));
}

void TestAssets::playingWordIsMaroonOnTransparent_data()
{
    ratios_data();
}

void TestAssets::playingWordIsMaroonOnTransparent()
{
    QFETCH(double, ratio);
    const QImage image = asset(QStringLiteral("playing.png"), ratio);
    QVERIFY(!image.isNull());
    bool partlyCovered = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            // In non-premultiplied ARGB32, every pixel with any coverage must keep RGB exactly
            // 0x290000, so edge pixels may differ only in alpha.
            QVERIFY2((p & 0xFFFFFF) == 0x290000,
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(hex(p))));
            partlyCovered = partlyCovered || qAlpha(p) < 255;
        }
    }
    // At least one pixel must be partly transparent, so a word drawn with hard edges fails too.
    QVERIFY2(partlyCovered, "the word has no antialiased edge");
}

// Each picture shows its own colours somewhere, exactly.
void TestAssets::pictureCarriesColour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRgb>("colour");

    for (const double ratio : kRatios) {
        QTest::newRow(qPrintable(rowName("eject sign red", ratio))) << "eject.png" << ratio << QRgb(0xFFE3000D);
        QTest::newRow(qPrintable(rowName("play sign white", ratio))) << "play.png" << ratio << QRgb(0xFFFFFFFF);
        QTest::newRow(qPrintable(rowName("pause pill black", ratio))) << "pause.png" << ratio << QRgb(0xFF000000);
        QTest::newRow(qPrintable(rowName("minimise disc black", ratio))) << "minimise.png" << ratio << QRgb(0xFF000000);
        QTest::newRow(qPrintable(rowName("tray icon black block", ratio)))
            << "icon-tray.png" << ratio << QRgb(0xFF000000);
        QTest::newRow(qPrintable(rowName("skin title white", ratio))) << "skin.png" << ratio << QRgb(0xFFFFFFFF);
    }
}

void TestAssets::pictureCarriesColour()
{
    QFETCH(QString, name);
    QFETCH(double, ratio);
    QFETCH(QRgb, colour);
    // One exact occurrence anywhere in the drawing is enough.
    QVERIFY(colours(asset(name, ratio)).contains(colour));
}

// Points that the window design fixes to one exact colour, in logical pixels:
// every drawing holds the colour at the device pixel under the point's centre.
void TestAssets::skinRegionColours_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<double>("ratio");

    struct Sample {
        const char *label;
        QPoint point;
        QRgb colour;
    };
    // Logical points of the 305 x 130 skin, checked in every drawing through devicePoint.
    const Sample samples[] = {
        {"body, top edge", {200, 1}, kBody},
        {"body, between info bar and groove", {150, 68}, kBody},
        {"body, beside the eject", {190, 110}, kBody},
        {"body, under the options pill", {230, 125}, kBody},
        {"display window centre", {69, 52}, 0xFF8DA872},
        {"display window, flat top left", {28, 29}, 0xFF8DA872},
        {"display window, flat bottom right", {110, 75}, 0xFF8DA872},
        {"housing, left of the window", {15, 50}, 0xFF000000},
        {"housing, under the title", {68, 22}, 0xFF000000},
        {"housing, under the reflection", {68, 86}, 0xFF000000},
        {"info bar, upper strip", {200, 33}, 0xFF000000},
        {"info bar, lower strip", {200, 51}, 0xFF000000},
        {"divider upper row, left end", {130, 43}, 0xFF1B1B22},
        {"divider upper row, right end", {297, 43}, 0xFF1B1B22},
        {"divider lower row, left end", {130, 44}, 0xFF2E2E37},
        {"divider lower row, right end", {297, 44}, 0xFF2E2E37},
        {"shadow row under the info bar", {200, 59}, 0xFF27272F},
        {"highlight row under the info bar", {200, 60}, 0xFF2F2F39},
        {"groove upper edge", {200, 78}, 0xFF1F1F27},
        {"options pill", {230, 109}, 0xFF17171C},
        {"disc", {287, 8}, 0xFF000000},
        {"left bevel, outer line", {0, 64}, 0xFF60605F},
        {"left bevel, inner line", {1, 64}, 0xFF494951},
        {"bottom bevel, upper row", {200, 127}, 0xFF38383F},
        {"bottom bevel, lower row", {200, 128}, 0xFF4A4A51},
        {"transport tray, top", {80, 97}, kBody},
        {"transport tray, bottom edge", {80, 125}, 0xFF1B1B22},
    };
    for (const Sample &sample : samples) {
        for (const double ratio : kRatios)
            QTest::newRow(qPrintable(rowName(QLatin1String(sample.label), ratio)))
                << sample.point << sample.colour << ratio;
    }
}

void TestAssets::skinRegionColours()
{
    QFETCH(QPoint, point);
    QFETCH(QRgb, colour);
    QFETCH(double, ratio);
    const QImage skin = asset(QStringLiteral("skin.png"), ratio);
    QVERIFY(!skin.isNull());
    // Compared as hex strings, so a failure prints both colours readably; alpha is not compared.
    QCOMPARE(hex(skin.pixel(devicePoint(point, ratio))), hex(colour));
}

// Only the 1x skin is checked. Lightness rises inward from the left edge (x 4 < 8 < 30) and falls
// toward the right edge (156 below 152). It also rises upward from the bottom edge (y 125 < 121 <
// 110). Every tray pixel, x 4 to 156 and y 96 to 125, must be at least the edge colour's
// lightness, 27 + 27 + 34 = 88.
void TestAssets::transportTrayDarkensTowardItsEdges()
{
    const QImage skin = asset(QStringLiteral("skin.png"));
    QVERIFY(!skin.isNull());
    const auto at = [&](int x, int y) { return lightness(skin.pixel(x, y)); };
    QVERIFY(at(4, 100) < at(8, 100));
    QVERIFY(at(8, 100) < at(30, 100));
    QVERIFY(at(156, 100) < at(152, 100));
    QVERIFY(at(80, 125) < at(80, 121));
    QVERIFY(at(80, 121) < at(80, 110));
    // Nothing in the tray is darker than its edge colour.
    for (int y = 96; y <= 125; ++y)
        for (int x = 4; x <= 156; ++x)
            QVERIFY2(at(x, y) >= lightness(0x1B1B22), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
}

// The larger drawings show the same picture as the 1x one, not a shifted,
// resized or reshaped one: averaged back down to logical pixels they come
// much closer to the 1x drawing than that drawing moved by one pixel does.
void TestAssets::largerDrawingsShowTheSamePicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ratio");
    // Hard-edged pictures cannot agree as closely: each drawing's edges fall
    // whole on its own pixels.
    QTest::addColumn<double>("allowance"); // share of the one-pixel move
    // These two pictures get 0.75 of the one-pixel yardstick; all others get 0.5.
    const QStringList hardEdged{QStringLiteral("options.png"), QStringLiteral("icon-tray.png")};
    const QStringList committed =
        QDir(QStringLiteral(VANTOR_ASSETS_DIR)).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString &name : committed) {
        // Only the 1x files start a row: names with '@' are the larger drawings themselves, and
        // ratio 1 is skipped because it is the reference.
        if (name.contains(QLatin1Char('@')))
            continue;
        for (const double ratio : kRatios) {
            if (ratio != 1.0)
                QTest::newRow(qPrintable(rowName(name, ratio)))
                    << name << ratio << (hardEdged.contains(name) ? 0.75 : 0.5);
        }
    }
}

void TestAssets::largerDrawingsShowTheSamePicture()
{
    QFETCH(QString, name);
    QFETCH(double, ratio);
    QFETCH(double, allowance);
    // Premultiplied values, so a fully transparent pixel adds zero in every channel whatever
    // colour it stores, and colour counts in proportion to coverage.
    const QImage small = asset(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage large = asset(name, ratio).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!small.isNull() && !large.isNull());
    const int w = small.width();
    const int h = small.height();

    // Both drawings as logical pixels of four channels: the 1x one as it is,
    // the larger one averaged over the device pixels whose centres lie in
    // each logical pixel.
    std::vector<std::array<double, 4>> one(size_t(w) * h), averaged(size_t(w) * h);
    const auto channels = [](QRgb p) {
        return std::array<double, 4>{double(qRed(p)), double(qGreen(p)), double(qBlue(p)), double(qAlpha(p))};
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            one[size_t(y) * w + x] = channels(small.pixel(x, y));
            std::array<double, 4> sum{};
            int count = 0;
            // These are the device pixels whose centres, dy + 0.5, lie in [y x ratio, (y + 1) x
            // ratio). At 1.5, logical row 0 takes device row 0 only, and row 1 takes rows 1 and 2.
            // Logical pixels therefore alternate between one and two device pixels.
            for (int dy = int(std::ceil(y * ratio - 0.5)); dy + 0.5 < (y + 1) * ratio; ++dy) {
                for (int dx = int(std::ceil(x * ratio - 0.5)); dx + 0.5 < (x + 1) * ratio; ++dx) {
                    const std::array<double, 4> c = channels(large.pixel(dx, dy));
                    for (int i = 0; i < 4; ++i)
                        sum[i] += c[i];
                    ++count;
                }
            }
            // Holds for every ratio of at least 1, since each logical span is then at least one
            // device pixel wide.
            QVERIFY(count > 0);
            for (int i = 0; i < 4; ++i)
                averaged[size_t(y) * w + x][i] = sum[i] / count;
        }
    }
    // Edges drawn sharper land a little differently in each drawing: compare
    // the two softened over three by three logical pixels, where a picture
    // moved or reshaped by a whole pixel still shows plainly.
    const auto softened = [w, h](const std::vector<std::array<double, 4>> &image, int x, int y) {
        std::array<double, 4> sum{};
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Only neighbours inside the picture count: a corner averages 4 pixels, an edge 6
                // and an interior pixel 9.
                if (x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h)
                    continue;
                for (int i = 0; i < 4; ++i)
                    sum[i] += image[size_t(y + dy) * w + x + dx][i];
                ++count;
            }
        }
        for (double &v : sum)
            v /= count;
        return sum;
    };
    // For each pixel, takes the largest channel gap between the softened 1x drawing and the
    // softened other image, read at the shifted place, and averages it over all w x h pixels.
    const auto meanDifference = [&](const std::vector<std::array<double, 4>> &image, int shiftX, int shiftY) {
        double total = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto a = softened(one, x, y);
                // The shift is clamped, so the last column or row is compared with itself and adds
                // nothing to a moved comparison.
                const auto b = softened(image, std::min(x + shiftX, w - 1), std::min(y + shiftY, h - 1));
                double worst = 0;
                for (int i = 0; i < 4; ++i)
                    worst = std::max(worst, std::abs(a[i] - b[i]));
                total += worst;
            }
        }
        return total / (w * h);
    };
    const double difference = meanDifference(averaged, 0, 0);
    // The yardstick: how far the 1x drawing is from itself moved by one pixel.
    const double moved = std::min(meanDifference(one, 1, 0), meanDifference(one, 0, 1));
    // For example, if moving the 1x drawing by one pixel differs by 20 on average, a smooth
    // picture's larger drawing must average under 10, and a hard-edged one under 15.
    QVERIFY2(
        difference < moved * allowance,
        qPrintable(QStringLiteral("differs by %1 on average; one pixel's move makes %2").arg(difference).arg(moved)));
}

void TestAssets::resourcesListEveryCommittedPicture()
{
    // The resource folder lists only what was compiled in, including the larger drawings; both
    // lists are sorted by name.
    const QStringList compiled = QDir(QStringLiteral(":/assets")).entryList(QDir::Files, QDir::Name);
    const QStringList committed =
        QDir(QStringLiteral(VANTOR_ASSETS_DIR)).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QVERIFY(!committed.isEmpty());
    QCOMPARE(compiled, committed);
}

void TestAssets::generatorReproducesCommittedFiles()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const GeneratorRun run = runGenerator({out.path()});
    QVERIFY2(run.exitCode == 0, run.errors.constData());

    const QStringList drawn = QDir(out.path()).entryList(QDir::Files, QDir::Name);
    const QStringList committed = QDir(QStringLiteral(VANTOR_ASSETS_DIR)).entryList(QDir::Files, QDir::Name);
    // The generator also writes the resource list. The comparison covers every file, not only the
    // PNGs, so the committed folder must hold the same assets.qrc.
    QVERIFY(drawn.contains(QStringLiteral("assets.qrc")));
    QCOMPARE(drawn, committed);
    for (const QString &name : drawn) {
        QFile made(QDir(out.path()).filePath(name));
        QFile kept(QDir(QStringLiteral(VANTOR_ASSETS_DIR)).filePath(name));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Byte-for-byte equality, so even a re-encoding that decodes to the same pixels fails.
        QVERIFY2(made.readAll() == kept.readAll(),
                 qPrintable(name + QStringLiteral(" differs from the committed file")));
    }
}

void TestAssets::generatorRefusesBadOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // "FILE" stands for an existing plain file

    QTest::newRow("no folder") << QStringList{};
    QTest::newRow("two folders") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // "FILE" is replaced in the test by the path of a plain file that already exists.
    QTest::newRow("a plain file") << QStringList{QStringLiteral("FILE")};
}

void TestAssets::generatorRefusesBadOutput()
{
    QFETCH(QStringList, arguments);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString filePath = work.filePath(QStringLiteral("plain"));
    {
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    // Other arguments become paths inside the work folder that do not exist yet, so any stray
    // output would show up in that folder's listing.
    for (QString &argument : arguments)
        argument = argument == QLatin1String("FILE") ? filePath : work.filePath(argument);

    const GeneratorRun run = runGenerator(arguments);
    QVERIFY(run.exitCode != 0);
    // Any non-zero exit passes the first check; the message must also name the program.
    QVERIFY2(run.errors.contains("vantor-skingen"), run.errors.constData());
    // Nothing was written anywhere in the folder, and the file is as it was.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("plain")});
    // The existing file must still hold exactly the bytes written before the run.
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("untouched"));
}

QTEST_GUILESS_MAIN(TestAssets)
#include "tst_assets.moc"
