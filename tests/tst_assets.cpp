// The pictures compiled in as resources: their sizes and formats, the colours
// the window design fixes, and that the generator still draws exactly the
// committed files.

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

#include <functional>

#ifndef VANTOR_SKINGEN_PATH
#error "VANTOR_SKINGEN_PATH must name the vantor-skingen executable"
#endif
#ifndef VANTOR_ASSETS_DIR
#error "VANTOR_ASSETS_DIR must name the folder of the committed pictures"
#endif

namespace {

constexpr QRgb kBody = 0xFF2B2B34;

enum class Alpha {
    None,        // stored without an alpha channel
    Transparent, // has fully transparent and fully opaque pixels
};

QImage asset(const QString &name)
{
    return QImage(QStringLiteral(":/assets/") + name).convertToFormat(QImage::Format_ARGB32);
}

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

int lightness(QRgb p)
{
    return qRed(p) + qGreen(p) + qBlue(p);
}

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
    if (!generator.waitForFinished(120000) || generator.exitStatus() != QProcess::NormalExit)
        return {-1, generator.readAllStandardError()};
    return {generator.exitCode(), generator.readAllStandardError()};
}

} // namespace

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    void pictureFormat_data();
    void pictureFormat();
    void pictureBackground_data();
    void pictureBackground();
    void optionsWordIsHardEdged();
    void playingWordIsMaroonOnTransparent();
    void pictureCarriesColour_data();
    void pictureCarriesColour();
    void skinRegionColours_data();
    void skinRegionColours();
    void transportTrayDarkensTowardItsEdges();
    void resourcesListEveryCommittedPicture();
    void generatorReproducesCommittedFiles();
    void generatorRefusesBadOutput_data();
    void generatorRefusesBadOutput();
};

void TestAssets::pictureFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Alpha>("alpha");
    QTest::addColumn<int>("maxColours"); // 0: no limit

    QTest::newRow("skin") << "skin.png" << QSize(305, 130) << Alpha::None << 0;
    QTest::newRow("play") << "play.png" << QSize(23, 18) << Alpha::None << 0;
    QTest::newRow("stop") << "stop.png" << QSize(23, 14) << Alpha::None << 0;
    QTest::newRow("rewind") << "rewind.png" << QSize(23, 14) << Alpha::None << 0;
    QTest::newRow("fast forward") << "fastforward.png" << QSize(22, 13) << Alpha::None << 0;
    QTest::newRow("pause") << "pause.png" << QSize(24, 15) << Alpha::None << 0;
    QTest::newRow("eject") << "eject.png" << QSize(20, 10) << Alpha::None << 0;
    QTest::newRow("minimise") << "minimise.png" << QSize(10, 10) << Alpha::None << 0;
    QTest::newRow("close") << "close.png" << QSize(12, 12) << Alpha::None << 0;
    QTest::newRow("options") << "options.png" << QSize(77, 29) << Alpha::None << 0;
    QTest::newRow("khz") << "khz.png" << QSize(20, 20) << Alpha::None << 0;
    QTest::newRow("kbits") << "kbits.png" << QSize(27, 20) << Alpha::None << 0;
    QTest::newRow("playing") << "playing.png" << QSize(70, 20) << Alpha::Transparent << 0;
    QTest::newRow("volume") << "volume.png" << QSize(65, 20) << Alpha::None << 0;
    QTest::newRow("main icon") << "icon-main.png" << QSize(32, 32) << Alpha::None << 256;
    QTest::newRow("tray icon") << "icon-tray.png" << QSize(32, 32) << Alpha::Transparent << 16;
}

void TestAssets::pictureFormat()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(Alpha, alpha);
    QFETCH(int, maxColours);

    const QImage stored(QStringLiteral(":/assets/") + name);
    QVERIFY2(!stored.isNull(), qPrintable(name + QStringLiteral(" does not load")));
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
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QRgb>("background");

    const auto corners = [](int w, int h) { return QList<QPoint>{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}; };
    QTest::newRow("play") << "play.png" << corners(23, 18) << kBody;
    QTest::newRow("stop") << "stop.png" << corners(23, 14) << kBody;
    QTest::newRow("rewind") << "rewind.png" << corners(23, 14) << kBody;
    QTest::newRow("fast forward") << "fastforward.png" << corners(22, 13) << kBody;
    QTest::newRow("pause") << "pause.png" << corners(24, 15) << kBody;
    // The tab narrows downward: its lower corners show the body.
    QTest::newRow("eject") << "eject.png" << QList<QPoint>{{0, 9}, {19, 9}} << kBody;
    QTest::newRow("minimise") << "minimise.png" << corners(10, 10) << kBody;
    QTest::newRow("close") << "close.png" << corners(12, 12) << kBody;
    QTest::newRow("options") << "options.png" << corners(77, 29) << kBody;
    QTest::newRow("khz") << "khz.png" << corners(20, 20) << QRgb(0xFF000000);
    QTest::newRow("kbits") << "kbits.png" << corners(27, 20) << QRgb(0xFF000000);
    QTest::newRow("volume") << "volume.png" << corners(65, 20) << QRgb(0xFF292931);
}

void TestAssets::pictureBackground()
{
    QFETCH(QString, name);
    QFETCH(QList<QPoint>, points);
    QFETCH(QRgb, background);

    const QImage image = asset(name);
    QVERIFY(!image.isNull());
    for (const QPoint &p : points)
        QVERIFY2(image.pixel(p) == background,
                 qPrintable(QStringLiteral("(%1, %2) is %3").arg(p.x()).arg(p.y()).arg(hex(image.pixel(p)))));
}

void TestAssets::optionsWordIsHardEdged()
{
    // Pure red on the body colour and nothing in between: no antialiased edge.
    const QSet<QRgb> found = colours(asset(QStringLiteral("options.png")));
    QCOMPARE(found, (QSet<QRgb>{0xFFFF0000, kBody}));
}

void TestAssets::playingWordIsMaroonOnTransparent()
{
    const QImage image = asset(QStringLiteral("playing.png"));
    QVERIFY(!image.isNull());
    bool partlyCovered = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            QVERIFY2((p & 0xFFFFFF) == 0x290000, qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(hex(p))));
            partlyCovered = partlyCovered || qAlpha(p) < 255;
        }
    }
    QVERIFY2(partlyCovered, "the word has no antialiased edge");
}

// Each picture shows its own colours somewhere, exactly.
void TestAssets::pictureCarriesColour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("colour");

    QTest::newRow("eject sign red") << "eject.png" << QRgb(0xFFE3000D);
    QTest::newRow("play sign white") << "play.png" << QRgb(0xFFFFFFFF);
    QTest::newRow("pause pill black") << "pause.png" << QRgb(0xFF000000);
    QTest::newRow("minimise disc black") << "minimise.png" << QRgb(0xFF000000);
    QTest::newRow("tray icon black block") << "icon-tray.png" << QRgb(0xFF000000);
    QTest::newRow("skin title white") << "skin.png" << QRgb(0xFFFFFFFF);
}

void TestAssets::pictureCarriesColour()
{
    QFETCH(QString, name);
    QFETCH(QRgb, colour);
    QVERIFY(colours(asset(name)).contains(colour));
}

// Points that the window design fixes to one exact colour.
void TestAssets::skinRegionColours_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRgb>("colour");

    QTest::newRow("body, top edge") << QPoint(200, 1) << kBody;
    QTest::newRow("body, between info bar and groove") << QPoint(150, 68) << kBody;
    QTest::newRow("body, beside the eject") << QPoint(190, 110) << kBody;
    QTest::newRow("body, under the options pill") << QPoint(230, 125) << kBody;
    QTest::newRow("display window centre") << QPoint(69, 52) << QRgb(0xFF8DA872);
    QTest::newRow("display window, flat top left") << QPoint(28, 29) << QRgb(0xFF8DA872);
    QTest::newRow("display window, flat bottom right") << QPoint(110, 75) << QRgb(0xFF8DA872);
    QTest::newRow("housing, left of the window") << QPoint(15, 50) << QRgb(0xFF000000);
    QTest::newRow("housing, under the title") << QPoint(68, 22) << QRgb(0xFF000000);
    QTest::newRow("housing, under the reflection") << QPoint(68, 86) << QRgb(0xFF000000);
    QTest::newRow("info bar, upper strip") << QPoint(200, 33) << QRgb(0xFF000000);
    QTest::newRow("info bar, lower strip") << QPoint(200, 51) << QRgb(0xFF000000);
    QTest::newRow("divider upper row, left end") << QPoint(130, 43) << QRgb(0xFF1B1B22);
    QTest::newRow("divider upper row, right end") << QPoint(297, 43) << QRgb(0xFF1B1B22);
    QTest::newRow("divider lower row, left end") << QPoint(130, 44) << QRgb(0xFF2E2E37);
    QTest::newRow("divider lower row, right end") << QPoint(297, 44) << QRgb(0xFF2E2E37);
    QTest::newRow("shadow row under the info bar") << QPoint(200, 59) << QRgb(0xFF27272F);
    QTest::newRow("highlight row under the info bar") << QPoint(200, 60) << QRgb(0xFF2F2F39);
    QTest::newRow("groove upper edge") << QPoint(200, 78) << QRgb(0xFF1F1F27);
    QTest::newRow("options pill") << QPoint(230, 109) << QRgb(0xFF17171C);
    QTest::newRow("disc") << QPoint(287, 8) << QRgb(0xFF000000);
    QTest::newRow("left bevel, outer line") << QPoint(0, 64) << QRgb(0xFF60605F);
    QTest::newRow("left bevel, inner line") << QPoint(1, 64) << QRgb(0xFF494951);
    QTest::newRow("bottom bevel, upper row") << QPoint(200, 127) << QRgb(0xFF38383F);
    QTest::newRow("bottom bevel, lower row") << QPoint(200, 128) << QRgb(0xFF4A4A51);
    QTest::newRow("transport tray, top") << QPoint(80, 97) << kBody;
    QTest::newRow("transport tray, bottom edge") << QPoint(80, 125) << QRgb(0xFF1B1B22);
}

void TestAssets::skinRegionColours()
{
    QFETCH(QPoint, point);
    QFETCH(QRgb, colour);
    const QImage skin = asset(QStringLiteral("skin.png"));
    QVERIFY(!skin.isNull());
    QCOMPARE(hex(skin.pixel(point)), hex(colour));
}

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

void TestAssets::resourcesListEveryCommittedPicture()
{
    const QStringList compiled = QDir(QStringLiteral(":/assets")).entryList(QDir::Files, QDir::Name);
    const QStringList committed = QDir(QStringLiteral(VANTOR_ASSETS_DIR))
                                      .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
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
    QVERIFY(drawn.contains(QStringLiteral("assets.qrc")));
    QCOMPARE(drawn, committed);
    for (const QString &name : drawn) {
        QFile made(QDir(out.path()).filePath(name));
        QFile kept(QDir(QStringLiteral(VANTOR_ASSETS_DIR)).filePath(name));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY2(made.readAll() == kept.readAll(), qPrintable(name + QStringLiteral(" differs from the committed file")));
    }
}

void TestAssets::generatorRefusesBadOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // "FILE" stands for an existing plain file

    QTest::newRow("no folder") << QStringList{};
    QTest::newRow("two folders") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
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
    for (QString &argument : arguments)
        argument = argument == QLatin1String("FILE") ? filePath : work.filePath(argument);

    const GeneratorRun run = runGenerator(arguments);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains("vantor-skingen"), run.errors.constData());
    // Nothing was written anywhere in the folder, and the file is as it was.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("plain")});
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("untouched"));
}

QTEST_GUILESS_MAIN(TestAssets)
#include "tst_assets.moc"
