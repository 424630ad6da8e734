#include "fonts.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QtEndian>
#include <QtMath>

namespace {

const char *const kWineFontDir = "/usr/share/wine/fonts/";
const char *const kFallbackFamily = "DejaVu Sans";

struct Families {
    QString msSansSerif = kFallbackFamily;
    QString tahoma = kFallbackFamily;
    bool msSansSerifIsBitmap = false;
    bool installed = false;
};

Families &families()
{
    static Families f;
    return f;
}

// The line height, in ems, a face is given when its own is less.
constexpr qreal kTahomaLineHeight = 1.25;

// `data`, a TrueType font, with the line gap it gives the font engine raised
// so that ascent, descent and gap make at least `ems` ems; unchanged when its
// tables cannot be read. The Tahoma look-alike's typographic metrics, which
// its flags tell the engine to use, add up to one em: rounded to whole pixels
// (ascent up, descent down, line height to nearest) they leave a line gap of
// -1 px at 11 px, and the font engine, taking its ascent and descent from the
// bitmap strike of that size, draws lines of wrapped text 10 px apart, so that
// a "/" reaches into the next line. MS Sans Serif, which it stands in for,
// puts them 13 px apart. The engine reads no table checksums.
QByteArray withLineHeight(QByteArray data, qreal ems)
{
    const auto u16 = [&](qsizetype at) { return qFromBigEndian<quint16>(data.constData() + at); };
    const auto s16 = [&](qsizetype at) { return qFromBigEndian<qint16>(data.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromBigEndian<quint32>(data.constData() + at); };
    if (data.size() < 12)
        return data;
    // The table directory: a count at 4, then 16 bytes a table from 12.
    qsizetype head = -1, hhea = -1, os2 = -1;
    const int tables = u16(4);
    for (int i = 0; i < tables && 12 + 16 * (i + 1) <= data.size(); ++i) {
        const qsizetype record = 12 + 16 * i;
        const quint32 offset = u32(record + 8);
        const quint32 length = u32(record + 12);
        if (offset > quint32(data.size()) || length > quint32(data.size()) - offset)
            continue;
        const QByteArray tag = data.mid(record, 4);
        if (tag == "head" && length >= 54)
            head = offset;
        else if (tag == "hhea" && length >= 36)
            hhea = offset;
        else if (tag == "OS/2" && length >= 78)
            os2 = offset;
    }
    if (head < 0 || hhea < 0)
        return data;
    const int unitsPerEm = u16(head + 18);
    // Bit 7 of fsSelection: the typographic ascent, descent and gap are the
    // font's line metrics; otherwise those of the horizontal header are.
    const bool typographic = os2 >= 0 && (u16(os2 + 62) & 0x80);
    const qsizetype metrics = typographic ? os2 + 68 : hhea + 4;
    const int ascent = s16(metrics);
    const int descent = s16(metrics + 2); // below the baseline, so negative
    const int gap = s16(metrics + 4);
    const int wanted = qCeil(ems * unitsPerEm) - (ascent - descent);
    if (unitsPerEm == 0 || wanted <= gap || wanted > 0x7FFF)
        return data;
    qToBigEndian<qint16>(qint16(wanted), data.data() + metrics + 4);
    return data;
}

// Adds a font file, with at least `lineHeight` ems between its lines when not
// 0; answers its family name, or an empty string when the file is missing.
QString addFontFile(const QString &fileName, qreal lineHeight = 0)
{
    QFile file(QString::fromLatin1(kWineFontDir) + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    if (lineHeight > 0)
        data = withLineHeight(std::move(data), lineHeight);
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0)
        return {};
    const QStringList names = QFontDatabase::applicationFontFamilies(id);
    return names.isEmpty() ? QString() : names.first();
}

QFont makeFont(const QString &family, qreal points, bool bold, bool italic)
{
    QFont font(family);
    font.setPixelSize(qRound(points * 96.0 / 72.0));
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont boldSans(qreal points, bool italic)
{
    QFont font = makeFont(QStringLiteral("Liberation Sans"), points, true, italic);
    font.setFamilies({QStringLiteral("Liberation Sans"), QString::fromLatin1(kFallbackFamily)});
    return font;
}

// The property that marks a control whose bitmap face was replaced for its
// screen; it holds the font the design gave it.
const char *const kDesignFont = "vantorDesignFont";

// Watches a window for the events that come when its device pixel ratio may
// have changed: its first showing, and each move to another screen.
class ScaleFollower final : public QObject {
public:
    explicit ScaleFollower(QWidget *window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal))
            refit();
        return false;
    }

private:
    void refit()
    {
        const qreal ratio = m_window->devicePixelRatioF();
        if (ratio == m_ratio)
            return;
        m_ratio = ratio;
        QList<QWidget *> widgets = m_window->findChildren<QWidget *>();
        widgets.prepend(m_window);
        for (QWidget *widget : widgets) {
            // The window itself may show the application's font.
            if (widget != m_window && !widget->testAttribute(Qt::WA_SetFont))
                continue;
            const QVariant design = widget->property(kDesignFont);
            const QFont designFont = design.isValid() ? design.value<QFont>() : widget->font();
            const QFont shown = Fonts::forPixelRatio(designFont, ratio);
            if (shown == widget->font())
                continue;
            widget->setProperty(kDesignFont, shown == designFont ? QVariant() : QVariant(designFont));
            widget->setFont(shown);
        }
    }

    QPointer<QWidget> m_window;
    qreal m_ratio = 1.0; // fonts are made for ratio 1
};

} // namespace

namespace Fonts {

void install()
{
    Families &f = families();
    if (f.installed)
        return;
    f.installed = true;

    const QString sans = addFontFile(QStringLiteral("ms_sans_serif.ttf"));
    if (!sans.isEmpty()) {
        f.msSansSerif = sans;
        f.msSansSerifIsBitmap = !QFontDatabase::isSmoothlyScalable(sans);
    }
    const QString tahoma = addFontFile(QStringLiteral("tahoma.ttf"), kTahomaLineHeight);
    addFontFile(QStringLiteral("tahomabd.ttf"), kTahomaLineHeight);
    if (!tahoma.isEmpty())
        f.tahoma = tahoma;

    // Anything that asks for the design names by themselves finds the look-alikes.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), f.msSansSerif);
    QFont::insertSubstitution(QStringLiteral("Tahoma"), f.tahoma);
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});

    // What is not a window of the program's own (a message box, a tooltip)
    // shows the application's font: the one for the main screen's ratio.
    const QScreen *screen = QGuiApplication::primaryScreen();
    QGuiApplication::setFont(forPixelRatio(msSansSerif(8.25), screen ? screen->devicePixelRatio() : 1.0));
}

QFont msSansSerif(qreal points, bool bold, bool italic)
{
    // The MS Sans Serif look-alike is a bitmap font with one regular face, the
    // size of 8.25 pt, which the font engine can neither scale nor embolden.
    // Other sizes come from the scalable Tahoma look-alike, the family that
    // followed MS Sans Serif; bold text from Liberation Sans Bold, since the
    // look-alike's bold face is hardly heavier than its regular one.
    if (bold)
        return boldSans(points, italic);
    const bool bitmapFaceFits = !italic && qAbs(points - 8.25) < 0.01;
    return makeFont(bitmapFaceFits ? families().msSansSerif : families().tahoma, points, false, italic);
}

QFont forPixelRatio(const QFont &font, qreal ratio)
{
    const Families &f = families();
    if (ratio == 1.0 || !f.msSansSerifIsBitmap || font.family() != f.msSansSerif)
        return font;
    // Tahoma followed MS Sans Serif and draws the same shapes; at one pixel
    // size its letters are about as tall and a little wider.
    QFont scalable = font;
    scalable.setFamily(f.tahoma);
    return scalable;
}

void followScreenScale(QWidget *window)
{
    window->installEventFilter(new ScaleFollower(window));
}

QFont tahoma(qreal points, bool bold)
{
    return bold ? boldSans(points, false) : makeFont(families().tahoma, points, false, false);
}

QFont timesNewRoman(qreal points, bool bold)
{
    QFont font = makeFont(QStringLiteral("Times New Roman"), points, bold, false);
    font.setStyleHint(QFont::Serif);
    return font;
}

} // namespace Fonts
