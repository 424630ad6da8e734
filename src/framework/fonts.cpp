#include "fonts.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QWidget>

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

// Adds a font file; answers its family name, or an empty string when the file is missing.
QString addFontFile(const QString &fileName)
{
    const QString path = QString::fromLatin1(kWineFontDir) + fileName;
    if (!QFile::exists(path))
        return {};
    const int id = QFontDatabase::addApplicationFont(path);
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
    const QString tahoma = addFontFile(QStringLiteral("tahoma.ttf"));
    addFontFile(QStringLiteral("tahomabd.ttf"));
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
