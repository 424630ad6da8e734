/*
 * Builds and runs the skinned main player window. The constructor creates the components through
 * the registry's factory, builds the controls in stacking order, binds each control's event to its
 * routine and names the value labels for assistive technology. The routines drive the player
 * engine, file chooser, tag reader and tray control. Playback steps run through trapped, so a
 * ComponentError abandons only that step. Label10 is both the display for the engine's position
 * reports and the source that Rewind and Fast Forward read their seek target from.
 */
#include "form1.h"

#include "core/apptitle.h"
#include "framework/fonts.h"
#include "framework/windowregistry.h"
#include "components/componenterror.h"
#include "components/componentfactory.h"
#include "components/filechooser.h"
#include "components/marquee.h"
#include "components/ontopcontrol.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "components/traycontrol.h"
#include "accessibility.h"
#include "picturecontrol.h"
#include "framework/twips.h"
#include "framework/designwidgets.h"
#include "framework/pictures.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <cmath>
#include <limits>

namespace {

// Caption colour of the volume level (Label2) and play position (Label10).
const QColor kValueGrey(0x40, 0x40, 0x40);
// Caption colour of the bitrate (Label9) and sample frequency (Label4).
const QColor kYellow(0xFF, 0xFF, 0x00);
// Pairs of a description and a pattern separated by bars, handed to the file chooser before each
// open dialog.
const QString kMp3Filter = QStringLiteral("MP3 Files|*.mp3|ALL Files|*.*");

// Plain text keeps a tag-derived caption from being read as rich text. The translucent background
// lets the skin show around the glyphs. The parent takes ownership of the label.
QLabel *makeLabel(const QString &name, QRect place, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A frame number from the position label, moved by `delta` and rounded to a
// 32-bit integer with ties to even. Fails with ComponentError when the caption
// is not a number or the target does not fit.
qint32 seekTarget(const QString &caption, double delta)
{
    // The default locale is tried first, then the C locale, which reads the digits QString::number
    // writes into the position label.
    bool ok = false;
    double value = QLocale().toDouble(caption, &ok);
    if (!ok)
        value = QLocale::c().toDouble(caption, &ok);
    if (!ok)
        throw ComponentError(QStringLiteral("The position \"%1\" is not a number.").arg(caption));
    // Worked example: caption "1000" with delta -128 gives 872. A value of 2.5 rounds to 2 and 3.5
    // rounds to 4.
    const double target = std::nearbyint(value + delta); // the default rounding mode is ties-to-even
    // Catches an infinite or NaN sum as well as one outside the 32-bit range: "2147483600" plus
    // 100 gives 2147483700, which is above the maximum and throws.
    if (!std::isfinite(target) || target < double(std::numeric_limits<qint32>::min())
        || target > double(std::numeric_limits<qint32>::max()))
        throw ComponentError(QStringLiteral("The position is out of range."));
    return qint32(target);
}

// Names for screen readers where the design gives a control none of its own
// (the pictures are named by their tooltips).
void describeForAssistiveTechnology(Form1 &form)
{
    // Each label keeps its caption readable as its text and value while reading out under this
    // name.
    Accessibility::nameCaption(form.Label10, QStringLiteral("Play Position"));
    Accessibility::nameCaption(form.Label4, QStringLiteral("MPEG Sample Frequency"));
    Accessibility::nameCaption(form.Label9, QStringLiteral("Bitrate"));
    Accessibility::nameCaption(form.Label2, QStringLiteral("Volume Level"));
    // The scroll bars get a name through setAccessibleName directly.
    form.HScroll1->setAccessibleName(QStringLiteral("Volume"));
    form.VScroll1->setAccessibleName(QStringLiteral("Volume (second control)"));
}

} // namespace

Form1::Form1(WindowRegistry &registry)
    : Form(registry, WindowId::Form1,
           Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      m_skin(QStringLiteral("skin.png"))
{
    // Runs before buildControls makes the first picture control, as Accessibility::install
    // requires.
    Accessibility::install();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kProductName));
    setWindowIcon(pictures::icon(QStringLiteral("icon-main.png")));
    // 4560 x 1935 twips is the 304 x 129 panel given in the class comment, at 15 twips to a pixel.
    setFixedSize(twips::size(4560, 1935));
    // paintEvent fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(Fonts::msSansSerif(8.25));

    // The components must exist before connectRoutines, which connects signals of m_engine and
    // m_tray.
    ComponentFactory &factory = registry.factory();
    m_engine = factory.createPlayerEngine();
    m_chooser = factory.createFileChooser(this);
    m_tagReader = factory.createTagReader();
    m_tray = factory.createTrayControl();
    m_onTop = factory.createOnTopControl();

    buildControls();
    connectRoutines();
    describeForAssistiveTechnology(*this);
}

Form1::~Form1() = default;

void Form1::buildControls()
{
    using S = PictureControl::Sizing;
    // An empty tip skips setTip, so the picture gets neither a tooltip nor an accessible name.
    auto pic = [this](const char *name, const char *file, S sizing, QRect place, const QString &tip) {
        auto *control = new PictureControl(QString::fromLatin1(name), QString::fromLatin1(file), sizing, this);
        control->setGeometry(place);
        if (!tip.isEmpty())
            control->setTip(tip);
        return control;
    };

    // In the design's stacking order: later controls lie over earlier ones.
    Image3 = pic("Image3", "minimise.png", S::Stretch, twips::rect(4080, 0, 315, 255),
                 QStringLiteral("Minimize MP3 Vantor32"));
    Image4 = pic("Image4", "close.png", S::Stretch, twips::rect(4320, 0, 255, 255),
                 QStringLiteral("Close MP3 Vantor32"));
    Label2 = makeLabel(QStringLiteral("Label2"), twips::rect(1320, 360, 375, 255), Fonts::msSansSerif(8.25, true),
                       kValueGrey, this);
    Label2->setToolTip(QStringLiteral("Volume Level"));
    Image11 = pic("Image11", "kbits.png", S::Stretch, twips::rect(1920, 360, 420, 300), {});
    // Natural sizing draws the picture at its own size from the top-left corner instead of
    // stretching it.
    Image10 = pic("Image10", "khz.png", S::Natural, twips::rect(3240, 360, 300, 300), {});
    Label10 = makeLabel(QStringLiteral("Label10"), twips::rect(480, 480, 855, 255), Fonts::msSansSerif(9.75, true),
                        kValueGrey, this);
    Label10->setToolTip(QStringLiteral("Play Position"));
    // "0000" parses as frame 0, so a seek before any position report starts from 0.
    Label10->setText(QStringLiteral("0000"));
    Label9 = makeLabel(QStringLiteral("Label9"), twips::rect(2520, 480, 615, 255), Fonts::msSansSerif(8.25), kYellow,
                       this);
    Label4 = makeLabel(QStringLiteral("Label4"), twips::rect(3600, 480, 615, 255), Fonts::msSansSerif(8.25), kYellow,
                       this);
    Label4->setToolTip(QStringLiteral("MPEG Sample Frequency"));

    HZmar = registry().factory().createMarquee(this);
    HZmar->setObjectName(QStringLiteral("HZmar"));
    HZmar->setGeometry(twips::rect(1920, 720, 1335, 255));
    HZmar->setFont(Fonts::tahoma(8.25));
    HZmar->setMarqueeText(QString::fromLatin1(kMarqueeWelcome));

    // Both end points share x 3360, so the line is vertical.
    Line1 = design::line(this, QStringLiteral("Line1"), {3360, 960}, {3360, 720}, 7, QColor(0x00, 0x00, 0xFF));

    Image12 = pic("Image12", "playing.png", S::Stretch, twips::rect(720, 840, 1050, 300), {});
    // Shown by Play, hidden by Stop and by loading a track.
    Image12->setVisible(false);
    Image13 = pic("Image13", "volume.png", S::Natural, twips::rect(2040, 840, 975, 300), {});

    HScroll1 = design::scrollBar(this, QStringLiteral("HScroll1"), Qt::Horizontal, twips::rect(3000, 960, 1455, 135), 0,
                                 100, 1, 10, 75);
    // It paints all of its box, so the marquee beneath need not repaint that part.
    HScroll1->setAutoFillBackground(true);

    Image1 = pic("Image1", "play.png", S::Stretch, twips::rect(360, 1440, 255, 255), QStringLiteral("Play"));
    Image2 = pic("Image2", "stop.png", S::Stretch, twips::rect(600, 1440, 255, 255), QStringLiteral("Stop"));
    Image5 = pic("Image5", "rewind.png", S::Stretch, twips::rect(840, 1440, 315, 255), QStringLiteral("Rewind"));
    Image6 = pic("Image6", "fastforward.png", S::Stretch, twips::rect(1200, 1440, 255, 255),
                 QStringLiteral("Fast Forward"));
    Image7 = pic("Image7", "pause.png", S::Stretch, twips::rect(1560, 1440, 255, 255), QStringLiteral("Pause/Unpause"));
    Image8 = pic("Image8", "eject.png", S::Stretch, twips::rect(2400, 1560, 420, 255), QStringLiteral("Load MP3"));
    Image9 = pic("Image9", "options.png", S::Stretch, twips::rect(3000, 1440, 1035, 435),
                 QStringLiteral("View Options"));
    // Only the Options picture is drawn with a one-pixel black border.
    Image9->setBorder(true);

    // Out of view: below the client area, reached only with the keyboard.
    Command1 = new QPushButton(QStringLiteral("Load MP3"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    // Its top at 2280 twips lies below the window's height of 1935 twips.
    Command1->setGeometry(twips::rect(240, 2280, 1095, 255));
    Command1->setFont(Fonts::msSansSerif(8.25, true));
    Command1->setIcon(pictures::icon(QStringLiteral("eject.png")));
    Command1->setFlat(true);
    Command1->setAutoDefault(true); // Enter presses it as well as Space
    Command1->setCursor(Qt::UpArrowCursor);
    Command1->setFocusPolicy(Qt::StrongFocus);
    QPalette buttonPalette = Command1->palette();
    buttonPalette.setColor(QPalette::Button, QColor(0x80, 0x80, 0xFF));
    Command1->setPalette(buttonPalette);

    // Its top at 3240 twips is also below the window, so it is reached only by tabbing.
    VScroll1 = design::scrollBar(this, QStringLiteral("VScroll1"), Qt::Vertical, twips::rect(2760, 3240, 255, 1095), 0,
                                 100, 1, 20, 75);

    // With the marquee out of the focus chain, Tab runs Command1, VScroll1, HScroll1.
    HZmar->setFocusPolicy(Qt::NoFocus);
    // The marquee and the slider are windowed controls: they lie over the pictures.
    HZmar->raise();
    // Raised after the marquee so the slider lies on top where the two overlap: the slider starts
    // at y 960 and x 3000, inside the marquee's box from 720 to 975 and 1920 to 3255.
    HScroll1->raise();
    setTabOrder(Command1, VScroll1);
    setTabOrder(VScroll1, HScroll1);
}

void Form1::connectRoutines()
{
    // Connecting Click makes hasClickRoutine true, so these pictures read as push buttons. The
    // unconnected pictures Image10 to Image13 stay graphics.
    connect(Image1, &PictureControl::Click, this, &Form1::Image1_Click);
    connect(Image2, &PictureControl::Click, this, &Form1::Image2_Click);
    connect(Image3, &PictureControl::Click, this, &Form1::Image3_Click);
    connect(Image4, &PictureControl::Click, this, &Form1::Image4_Click);
    connect(Image5, &PictureControl::Click, this, &Form1::Image5_Click);
    connect(Image6, &PictureControl::Click, this, &Form1::Image6_Click);
    connect(Image7, &PictureControl::Click, this, &Form1::Image7_Click);
    connect(Image8, &PictureControl::Click, this, &Form1::Image8_Click);
    connect(Image9, &PictureControl::Click, this, &Form1::Image9_Click);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    // The two bars are not kept in step: whichever moved last sets the volume.
    connect(HScroll1, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
    connect(VScroll1, &QScrollBar::valueChanged, this, &Form1::VScroll1_Change);
    // Each position report from the engine becomes the text of Label10, which seeks later parse.
    connect(m_engine.get(), &PlayerEngine::PositionChanged, this, &Form1::Mp3Play1_PositionChanged);
    connect(m_tray.get(), &TrayControl::TrayNotify, this, &Form1::sys1_TrayNotify);
}

// A move to a screen of another device pixel ratio may carry the window's size
// over in device pixels; the window takes back its fixed logical size, once
// for each change of ratio, so that it never argues with a window manager.
void Form1::resizeEvent(QResizeEvent *event)
{
    Form::resizeEvent(event);
    const qreal ratio = devicePixelRatioF();
    // m_sizedAtRatio of 0 means no resize has been seen yet. Worked example: a move from ratio 1
    // to 2 that leaves a size other than the fixed one triggers a single resize back. The resize
    // event that follows carries the same ratio, so it does nothing.
    if (ratio != m_sizedAtRatio && m_sizedAtRatio != 0 && size() != minimumSize())
        resize(minimumSize());
    m_sizedAtRatio = ratio;
}

void Form1::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Paints the window's background colour, and with WA_OpaquePaintEvent every pixel must be
    // painted here.
    p.fillRect(rect(), QColor(0x2B, 0x2B, 0x34));
    // The skin drawn for this screen's device pixel ratio; a window moved to a
    // screen of another ratio is repainted and picks the drawing for it here.
    p.drawPixmap(0, 0, m_skin.forRatio(devicePixelRatioF()));
}

void Form1::Load()
{
    m_tray->setTrayIcon(design::trayIcon());
    // The tray tip is the application title followed by the chooser's current file name.
    m_tray->setTrayTip(QString::fromLatin1(kAppTitle) + m_chooser->FileName());
    m_engine->setVisible(false);
    // The off-screen button holds the keyboard focus, so Enter or Space opens a track at once.
    Command1->setFocus();
}

void Form1::Unload()
{
    // The tray icon is removed before the program ends.
    m_tray->setTrayAction(TrayControl::RemoveIcon);
    registry().endProgram();
}

void Form1::Image3_Click()
{
    // OR-ing keeps the other window-state flags while adding minimised.
    setWindowState(windowState() | Qt::WindowMinimized);
    m_tray->setTrayAction(TrayControl::AddIcon);
    // Without a notification area there would be no way back from hiding:
    // the window then stays minimised in the taskbar.
    if (m_tray->isAvailable())
        hide();
}

void Form1::sys1_TrayNotify()
{
    m_tray->setTrayAction(TrayControl::RemoveIcon);
    setVisible(true);
}

void Form1::Image4_Click()
{
    // Closing goes through the registry rather than closing the widget directly.
    registry().unload(WindowId::Form1);
}

void Form1::Image9_Click()
{
    registry().show(WindowId::Form10);
}

void Form1::openChosenTrack()
{
    // Playback stops before the dialog opens, whatever is chosen.
    m_engine->Stop();
    m_chooser->setFilter(kMp3Filter);
    m_chooser->ShowOpen();
    const QString path = m_chooser->FileName();
    // The tip here starts with kTrayTipPrefix, whereas Load uses kAppTitle.
    m_tray->setTrayTip(QString::fromLatin1(kTrayTipPrefix) + path);
    m_engine->OpenFile(path, QString());
}

void Form1::showTransportPictures()
{
    // Reveals the five transport pictures, leaving Image12 alone.
    for (PictureControl *image : {Image1, Image2, Image5, Image6, Image7})
        image->setVisible(true);
}

void Form1::Image8_Click()
{
    openChosenTrack();
    Image12->setVisible(false);
    showTransportPictures();
    // The tag is read from the chooser's file name, the same path just opened in the engine.
    m_tagReader->setTagFileName(m_chooser->FileName());
    m_tagReader->ReadTag();
    const QString textB = m_tagReader->TagTextB();
    const QString textA = m_tagReader->TagTextA();
    // The marquee shows TagTextA, then TagTextB, then the product text, joined by " - ".
    HZmar->setMarqueeText(textA + QStringLiteral(" - ") + textB + QStringLiteral(" - ")
                          + QString::fromLatin1(kMarqueeProduct));
    Label4->setText(QString::number(m_engine->SampleFrequency()));
    Label9->setText(QString::number(m_engine->Bitrate()));
}

void Form1::Command1_Click()
{
    // Loads like Image8_Click but reads no tag and leaves the marquee and value labels unchanged.
    openChosenTrack();
    showTransportPictures();
}

// Runs one step of a trapping routine: a failing step is abandoned and the
// routine carries on with the next.
template <class Step> static bool trapped(Step &&step)
{
    // Only ComponentError is caught, so any other exception still leaves the routine. The returned
    // flag is ignored by every caller here.
    try {
        step();
        return true;
    } catch (const ComponentError &) {
        return false;
    }
}

void Form1::Image1_Click()
{
    // "Playing..." appears before Play runs and stays up even when Play fails.
    Image12->setVisible(true);
    trapped([&] { m_engine->Play(); });
    // Each step is trapped on its own, so a failing Play still lets the labels refresh.
    trapped([&] { Label4->setText(QString::number(m_engine->SampleFrequency())); });
    trapped([&] { Label9->setText(QString::number(m_engine->Bitrate())); });
}

void Form1::Image2_Click()
{
    Image12->setVisible(false);
    trapped([&] { m_engine->Stop(); });
    // The labels are cleared whether or not Stop succeeded.
    Label9->setText(QString());
    Label4->setText(QString());
}

void Form1::Image7_Click()
{
    trapped([&] { m_engine->Pause(); });
}

void Form1::seekBy(double delta)
{
    // seekTarget throws inside the trapped step, so an unreadable caption abandons the seek
    // without a message. Worked example: from "500", Rewind seeks to 372 and Fast Forward to 600.
    trapped([&] { m_engine->Seek(seekTarget(Label10->text(), delta)); });
}

void Form1::Image5_Click()
{
    seekBy(-kRewindFrames);
}

void Form1::Image6_Click()
{
    seekBy(kFastForwardFrames);
}

void Form1::Mp3Play1_PositionChanged(qint32 frame)
{
    Label10->setText(QString::number(frame));
}

void Form1::volumeChange(QScrollBar *bar)
{
    const auto level = qint16(bar->value());
    try {
        // The same level goes to both channels.
        m_engine->SetVolume(level, level);
    } catch (const ComponentError &error) {
        Label2->setText(error.message());
    }
    Label2->setText(QString::number(bar->value()));
}

void Form1::HScroll1_Change()
{
    volumeChange(HScroll1);
}

void Form1::VScroll1_Change()
{
    volumeChange(VScroll1);
}
