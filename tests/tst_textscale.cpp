// The small captions at the screen's scale (QT_SCALE_FACTOR, run at 1, 1.5, 2
// and 3): drawn with the fonts the program loads, each caption's letters stand
// as tall, against its window, as at scale 1, and no caption is cut off by its
// box. Each caption is drawn again in a box with room to spare, in the same
// window and so at the same ratio; its ink must lie inside the caption's own
// box. A message box's wrapped lines stand as far apart as at scale 1, none
// touching the next. Without a scale of its own the program gets two screens, of ratio 1
// and 1.5, and a window moved between them must follow.
#include "framework/dialogmessagebox.h"
#include "framework/fonts.h"
#include "conversion/form10.h"
#include "conversion/form11.h"
#include "conversion/form5.h"
#include "support/windowfixture.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// The box of the pixels of `image` that are not `background`; empty when none.
QRect inkBox(const QImage &image, QRgb background)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (background & 0xFFFFFF))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// `label`'s text as drawn in a copy of it with `room` more pixels to its right
// and below, on a plain background: the box of its ink, in device pixels.
QRect drawnInk(QLabel *label, QSize room)
{
    QLabel copy(label->text(), label->parentWidget());
    copy.setFont(label->font());
    copy.setAlignment(label->alignment());
    copy.setWordWrap(label->wordWrap());
    copy.setIndent(label->indent());
    copy.setMargin(label->margin());
    copy.setTextFormat(label->textFormat());
    copy.setGeometry(QRect(label->pos(), label->size() + room));
    QPalette palette = label->palette();
    const QColor background = palette.color(QPalette::WindowText).lightness() > 128 ? Qt::black : Qt::white;
    palette.setColor(QPalette::Window, background);
    copy.setPalette(palette);
    copy.setAutoFillBackground(true);
    copy.show();
    const QImage image = copy.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return inkBox(image, background.rgb());
}

// The runs of rows of `image` that hold a pixel not `background`, as the
// first and last row of each.
QList<std::pair<int, int>> inkBands(const QImage &image, QRgb background)
{
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const bool ink = std::any_of(line, line + image.width(),
                                     [&](QRgb pixel) { return (pixel & 0xFFFFFF) != (background & 0xFFFFFF); });
        if (!ink)
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    return bands;
}

struct Caption {
    QString window;
    QString name;
    QString text; // empty: as the window shows it
};

} // namespace

class TestTextScale : public QObject {
    Q_OBJECT

    qreal m_scale = 1.0;

    void checkCaptions(QWidget *window, const QString &windowName, const QList<Caption> &captions)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const qreal ratio = window->devicePixelRatioF();
        QCOMPARE(ratio, m_scale);
        for (const Caption &caption : captions) {
            if (caption.window != windowName)
                continue;
            auto *label = window->findChild<QLabel *>(caption.name);
            QVERIFY2(label, qPrintable(caption.name));
            if (!caption.text.isEmpty())
                label->setText(caption.text);
            const QString what = windowName + QLatin1Char('.') + caption.name + QStringLiteral(" \"") + label->text()
                + QLatin1Char('"');

            const QRect ink = drawnInk(label, QSize(label->wordWrap() ? 0 : label->width(), label->height()));
            QVERIFY2(!ink.isEmpty(), qPrintable(what + QStringLiteral(": nothing drawn")));
            // Not cut off: the ink ends inside the caption's own box.
            const QSize box = (QSizeF(label->size()) * ratio).toSize();
            QVERIFY2(ink.right() < box.width() && ink.bottom() < box.height(),
                     qPrintable(QStringLiteral("%1: ink to %2,%3 in a box of %4 x %5 device pixels")
                                    .arg(what)
                                    .arg(ink.right())
                                    .arg(ink.bottom())
                                    .arg(box.width())
                                    .arg(box.height())));
            // As tall against the window as at scale 1: the letters of a font
            // of n pixels stand about 0.6 n to 1.2 n (a line of capitals and
            // digits, or one with descenders) in logical pixels, which are
            // the window's.
            const qreal pixelSize = QFontInfo(label->font()).pixelSize();
            const qreal inkHeight = (label->wordWrap() ? QFontMetricsF(label->font()).height() : ink.height()) / ratio;
            if (!label->wordWrap()) {
                QVERIFY2(inkHeight >= 0.6 * pixelSize && inkHeight <= 1.3 * pixelSize,
                         qPrintable(QStringLiteral("%1: letters %2 px tall (window %3 px) for a font of %4 px")
                                        .arg(what)
                                        .arg(inkHeight)
                                        .arg(window->height())
                                        .arg(pixelSize)));
            }
        }
    }

    static QList<Caption> captions()
    {
        return {
            {"Form1", "Label2", "100"}, {"Form1", "Label10", "12345"}, {"Form1", "Label9", "320"},
            {"Form1", "Label4", "44"},  {"Form5", "Label1", {}},       {"Form5", "Label2", {}},
            {"Form5", "Label3", {}},    {"Form5", "Label4", {}},       {"Form5", "Label5", {}},
            {"Form10", "Label1", {}},   {"Form10", "Label2", {}},      {"Form11", "Label1", {}},
            {"Form11", "Label2", {}},   {"Form11", "Label3", {}},      {"Form11", "Label4", {}},
            {"Form11", "Label5", {}},   {"Form11", "Label7", {}},
        };
    }

private slots:
    void initTestCase()
    {
        Fonts::install();
        bool ok = false;
        m_scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
        if (!ok)
            m_scale = 1.0;
    }

    void mainWindow()
    {
        MainWindowFixture f;
        checkCaptions(f.form, QStringLiteral("Form1"), captions());
    }

    void conversionWindows_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("Form5") << int(WindowId::Form5);
        QTest::newRow("Form10") << int(WindowId::Form10);
        QTest::newRow("Form11") << int(WindowId::Form11);
    }

    void conversionWindows()
    {
        QFETCH(int, window);
        WindowFixture f;
        QWidget *shown = f.registry.show(WindowId(window));
        QVERIFY(shown);
        checkCaptions(shown, QString::fromLatin1(QTest::currentDataTag()), captions());
    }

    // A window not of the program's own, a message box's or a tooltip's, shows
    // the application's font: the one for the main screen.
    void applicationFont()
    {
        QWidget window;
        window.resize(200, 40);
        auto *label = new QLabel(QStringLiteral("Current Position 128"), &window);
        label->setObjectName(QStringLiteral("Label1"));
        label->setGeometry(8, 8, 150, 17);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        window.show();
        checkCaptions(&window, QStringLiteral("Plain"), {{"Plain", "Label1", {}}});
    }

    // The text of a message box that wraps, as a long path does: its lines
    // as far apart as the design font's at scale 1 and the ink of each clear
    // of the next. Text with spaces is wrapped between words; a path longer
    // than the screen is wide, anywhere.
    void wrappedMessageBoxLines_data()
    {
        QTest::addColumn<QString>("text");
        QString words = QStringLiteral("Cannot decode");
        QString path = QStringLiteral("Cannot decode ");
        for (int i = 0; i < 12; ++i) {
            words += QStringLiteral(" /Gypsy Jazz/Quintette %1").arg(i);
            path += QStringLiteral("/Gypsy_Jazz_Quintette_%1").arg(i);
        }
        for (int i = 0; i < 12; ++i)
            path += QStringLiteral("/Gypsy_Jazz_Quintette_%1").arg(i);
        QTest::newRow("words") << words + QStringLiteral(".mp3");
        QTest::newRow("one long path") << path + QStringLiteral(".mp3");
    }

    void wrappedMessageBoxLines()
    {
        QFETCH(QString, text);
        QWidget parent;
        parent.resize(200, 100);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        // The box is modal: it is looked at, and closed, from the event loop.
        qreal ratio = 0;
        int lineSpacing = 0;
        QList<std::pair<int, int>> bands;
        QTimer look;
        int tries = 0;
        connect(&look, &QTimer::timeout, &look, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (label && box->windowHandle() && box->windowHandle()->isExposed()) {
                ratio = box->devicePixelRatioF();
                lineSpacing = QFontMetrics(label->font()).lineSpacing();
                const QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
                bands = inkBands(image, image.pixel(0, 0));
            } else if (++tries < 250) {
                return;
            }
            box->done(QMessageBox::Ok);
        });
        look.start(20);
        DialogMessageBox(&parent).show(text);
        look.stop();

        QCOMPARE(ratio, m_scale);
        const int designSpacing = QFontMetrics(Fonts::msSansSerif(8.25)).lineSpacing();
        QVERIFY2(lineSpacing >= designSpacing,
                 qPrintable(QStringLiteral("lines %1 px apart, %2 px at scale 1").arg(lineSpacing).arg(designSpacing)));
        // Every line has letters of full height and a slash, so the bands of
        // ink are the lines, each starting one line pitch below the last.
        QVERIFY2(bands.size() >= 3, qPrintable(QStringLiteral("%1 separate lines of ink").arg(bands.size())));
        const qreal pitch = qreal(bands.last().first - bands.first().first) / (bands.size() - 1) / ratio;
        QVERIFY2(pitch >= designSpacing - 0.5,
                 qPrintable(QStringLiteral("lines drawn %1 px apart, %2 px at scale 1").arg(pitch).arg(designSpacing)));
    }

    // A window moved to a screen of another ratio takes the font for it, and
    // the one it had when it comes back.
    void movingToAScreenOfAnotherRatio()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (screens.size() < 2)
            QSKIP("one screen: the program runs at a scale of its own");
        WindowFixture f;
        QWidget *window = f.registry.show(WindowId::Form5);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *label = window->findChild<QLabel *>(QStringLiteral("Label3"));
        const QFont design = label->font();
        QCOMPARE(window->devicePixelRatioF(), 1.0);

        window->windowHandle()->setScreen(screens.at(1));
        QTRY_COMPARE(window->devicePixelRatioF(), 1.5);
        QTRY_VERIFY(label->font() != design);
        QCOMPARE(label->font().pixelSize(), design.pixelSize());
        m_scale = 1.5;
        checkCaptions(window, QStringLiteral("Form5"), captions());
        QVERIFY(window->font() != Fonts::msSansSerif(8.25)); // the buttons' font, from the window

        window->windowHandle()->setScreen(screens.at(0));
        QTRY_COMPARE(window->devicePixelRatioF(), 1.0);
        QTRY_COMPARE(label->font(), design);
        QCOMPARE(window->font(), Fonts::msSansSerif(8.25));
        m_scale = 1.0;
        checkCaptions(window, QStringLiteral("Form5"), captions());
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        // Two offscreen screens: 96 and 144 dots per inch, ratios 1 and 1.5.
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
    }
    QApplication app(argc, argv);
    TestTextScale test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_textscale.moc"
