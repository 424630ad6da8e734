// The desktop's icons drawn by the picture generator: the committed set is
// what the generator draws, each size is drawn from the design rather than
// scaled, the 32-pixel one is the window's own icon, and the SVG is the same
// design.
#include "core/apptitle.h"
#include "support/filebytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#ifndef VANTOR_SKINGEN_PATH
#error "VANTOR_SKINGEN_PATH must name the vantor-skingen executable"
#endif
#ifndef VANTOR_ICONS_DIR
#error "VANTOR_ICONS_DIR must name the folder of the committed hicolor icons"
#endif
#ifndef VANTOR_ASSETS_DIR
#error "VANTOR_ASSETS_DIR must name the folder of the committed pictures"
#endif

namespace {

// The application id names every icon file, both in the generator's output and in the committed
// hicolor folder.
const QString kId = QString::fromLatin1(kApplicationId);
// The two line colours of the diamonds. Each must appear exactly at every size, and at 48 pixels
// and below no pixel may sit near either without matching it exactly.
constexpr QRgb kGold = 0xFFE8B53A;
constexpr QRgb kGrey = 0xFFB4B4BC;

// Paths are made relative to root and sorted, so two listings of different folders compare equal
// whenever they hold the same files, whatever order the directory walk yields them in.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Reads size x size/apps/<id>.png from the committed folder and converts it to ARGB32, so pixel()
// gives comparable 0xAARRGGBB values whatever the stored format. A missing file gives a null
// image, which then fails the size check.
QImage icon(int size)
{
    return QImage(QStringLiteral(VANTOR_ICONS_DIR "/%1x%1/apps/%2.png").arg(size).arg(kId))
        .convertToFormat(QImage::Format_ARGB32);
}

// City-block distance over red, green and blue, ignoring alpha, from 0 to 765. Gold against grey:
// |232-180| + |181-180| + |58-188| = 52 + 1 + 130 = 183.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

} // namespace

class TestAppIcons : public QObject {
    Q_OBJECT

private slots:
    void generatorReproducesCommittedIcons()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess generator;
        generator.start(QStringLiteral(VANTOR_SKINGEN_PATH), {QStringLiteral("--app-icons"), out.path(), kId});
        // waitForFinished also returns false when the executable cannot start, so a missing
        // generator fails here rather than at the exit code.
        QVERIFY(generator.waitForFinished(120000));
        QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());

        const QStringList drawn = filesUnder(out.path());
        QStringList expected;
        // The order of sizes does not matter, because the list is sorted before it is compared.
        for (const int size : {128, 16, 24, 256, 32, 48, 64})
            expected << QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(kId);
        expected << QStringLiteral("scalable/apps/%1.svg").arg(kId);
        expected.sort();
        QCOMPARE(drawn, expected);
        // The committed folder must hold exactly the same set, so a stale extra icon there fails
        // as well as a missing one.
        QCOMPARE(filesUnder(QStringLiteral(VANTOR_ICONS_DIR)), expected);
        for (const QString &name : drawn)
            QVERIFY2(fileBytes(QDir(out.path()).filePath(name))
                         == fileBytes(QStringLiteral(VANTOR_ICONS_DIR "/") + name),
                     qPrintable(name + QStringLiteral(" differs from the committed file")));
    }

    // Both images are converted to ARGB32, so QImage equality compares only size and pixels, not
    // how each file happens to be stored.
    void thirtyTwoPixelsIsTheWindowIcon()
    {
        const QImage window =
            QImage(QStringLiteral(VANTOR_ASSETS_DIR "/icon-main.png")).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!window.isNull());
        QCOMPARE(icon(32), window);
    }

    void everySizeIsOpaqueAndSquare_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    // Every pixel must be fully opaque. Then gold and grey must each occur at least once with
    // their exact values.
    void everySizeIsOpaqueAndSquare()
    {
        QFETCH(int, size);
        const QImage image = icon(size);
        QCOMPARE(image.size(), QSize(size, size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                QVERIFY(qAlpha(image.pixel(x, y)) == 255);
        // The diamonds' gold and grey are there at every size.
        bool gold = false;
        bool grey = false;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                gold = gold || image.pixel(x, y) == kGold;
                grey = grey || image.pixel(x, y) == kGrey;
            }
        QVERIFY(gold && grey);
    }

    // Up to 48 pixels the thin lines are whole pixels, as in the window icon (above,
    // they are drawn smooth): a picture scaled from another size would smear them
    // into their neighbours.
    void smallSizesHaveHardEdgedLines_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 24, 32, 48})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    // Each pixel is tested against both line colours, so a pure gold pixel must also be more than
    // 120 from grey, and it is (183). A half-and-half blend of a line colour with any colour less
    // than about 240 away from it lands within 120 and fails.
    void smallSizesHaveHardEdgedLines()
    {
        QFETCH(int, size);
        const QImage image = icon(size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb p = image.pixel(x, y);
                for (const QRgb line : {kGold, kGrey})
                    QVERIFY2(p == line || distance(p, line) > 120,
                             qPrintable(QStringLiteral("(%1, %2) is a blend of a line colour").arg(x).arg(y)));
            }
        }
    }

    // Collects start-element names in document order, and reads the viewBox of the svg element.
    void svgDrawsTheSameDesign()
    {
        const QByteArray svg = fileBytes(QStringLiteral(VANTOR_ICONS_DIR "/scalable/apps/%1.svg").arg(kId));
        QXmlStreamReader xml(svg);
        QStringList elements;
        QString viewBox;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement) {
                elements << xml.name().toString();
                if (xml.name() == QLatin1String("svg"))
                    viewBox = xml.attributes().value(QLatin1String("viewBox")).toString();
            }
        }
        // On malformed or truncated XML, readNext ends the loop early, and hasError is what tells
        // that apart from a complete file.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // value(0) gives an empty string on an empty list, so an empty file fails here instead of
        // indexing out of range.
        QCOMPARE(elements.value(0), QString("svg"));
        QCOMPARE(viewBox, QString("0 0 32 32"));
        QCOMPARE(elements.count(QStringLiteral("path")), 3); // the three diamonds
        // The colours are searched as raw bytes anywhere in the file and case matters, so a colour
        // written in lower case would not be found.
        for (const char *colour : {"#2E6BFF", "#0B2FC8", "#5A0608", "#9A1012", "#E8B53A", "#B4B4BC"})
            QVERIFY2(svg.contains(colour), colour);
    }
};

// A QCoreApplication is enough: the test only loads and reads images, parses XML and runs a
// process.
QTEST_GUILESS_MAIN(TestAppIcons)
#include "tst_appicons.moc"
