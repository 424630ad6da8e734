/*
 * Builds the WAV-to-MP3 encoder window and wires its controls to an encoder made by the registry's
 * component factory. The two file buttons fill the path displays and relabel the Encode... button.
 * The list and option clicks hand a sample rate or bitrate to the encoder, and either encode
 * button opens the two paths and starts encoding. The encoder's progress reports return through
 * EncodeProgress, which shows the frame count, a percentage and a speed figure measured from the
 * start time kept in m_reference. Each click and progress routine that calls the encoder runs
 * inside reportingErrors, which does nothing once Unload has released the encoder.
 */
#include "form11.h"

#include "framework/fonts.h"
#include "framework/twips.h"
#include "framework/windowregistry.h"
#include "framework/designwidgets.h"
#include "components/componenterror.h"
#include "components/componentfactory.h"
#include "components/encoder.h"
#include "components/filechooser.h"
#include "components/messagebox.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <cmath>
#include <limits>
#include <optional>

// Handed to the matching chooser's setFilter just before each ShowOpen.
const QString Form11::kWavFilter = QStringLiteral("WAV Files|*.WAV|ALL Files|*.*");
const QString Form11::kMp3Filter = QStringLiteral("MP3 Files|*.MP3|ALL Files|*.*");
const QString Form11::kPositionNote = QStringLiteral("Current Position Does NOT have to Equal 100% to Complete.");
// Looked up by position: kSampleRates by List1 row, kListBitRates by List2 row, kOptionBitRates by
// option number minus one, so each must keep the length and order of the items it serves.
const std::array<qint32, 2> Form11::kSampleRates = {32000, 44100};
const std::array<qint32, 5> Form11::kListBitRates = {32000, 64000, 112000, 128000, 256000};
const std::array<qint32, 7> Form11::kOptionBitRates = {32000, 56000, 64000, 96000, 112000, 128000, 256000};

namespace {

// Row-parallel to kSampleRates; List1_Click shows the chosen entry in Label7.
const char *const kSampleRateCaptions[] = {"32,000", "44,100"};
// The speed figure takes each encoded frame as this many seconds of audio; kSecondsPerDay undoes
// the wrap of the clock at midnight.
constexpr double kSecondsPerFrame = 0.026;
constexpr double kSecondsPerDay = 86400.0;

// Milliseconds since midnight divided into seconds; as a float near the end of the day its step is
// about 1/128 second.
float currentTimeOfDay()
{
    return float(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f;
}

// Gives nullopt for NaN, infinity or anything outside qint32, so the cast never sees a value it
// cannot hold.
std::optional<qint32> toInt32(double value)
{
    if (!std::isfinite(value) || value < double(std::numeric_limits<qint32>::min())
        || value > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(value);
}

} // namespace

// timeOfDay starts as the wall clock; being a public std::function, another clock can be assigned
// after construction.
Form11::Form11(WindowRegistry &registry)
    : Form(registry, WindowId::Form11,
           Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
               | Qt::MSWindowsFixedSizeDialogHint),
      timeOfDay(currentTimeOfDay)
{
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Encode WAV Files to MP3 Layer-3 Audio Format..."));
    setWindowIcon(design::trayIcon());
    setFixedSize(twips::size(7425, 3045));
    setFont(Fonts::msSansSerif(8.25));

    // The encoder exists before the first list choice or encode request.
    ComponentFactory &factory = registry.factory();
    m_wavChooser = factory.createFileChooser(this);
    m_mp3Chooser = factory.createFileChooser(this);
    m_messageBox = factory.createMessageBox(this);
    // The encoder has no Qt parent; the unique_ptr alone owns it, and Unload ends it by resetting
    // that pointer.
    m_encoder = factory.createEncoder();

    // The controls must exist before the connects below, since their pointers are null until
    // buildControls sets them.
    buildControls();

    connect(Command1, &QPushButton::clicked, this, &Form11::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form11::Command2_Click);
    connect(Command5, &QPushButton::clicked, this, &Form11::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form11::Command6_Click);
    connect(List1, &design::ListBox::Click, this, &Form11::List1_Click);
    connect(List2, &design::ListBox::Click, this, &Form11::List2_Click);
    // Option_Click takes 1-based numbers, so the button at index i reports i + 1, e.g. Option6
    // reports 6.
    const std::array<QRadioButton *, 7> options = {Option1, Option2, Option3, Option4, Option5, Option6, Option7};
    for (int i = 0; i < int(options.size()); ++i)
        connect(options[i], &QRadioButton::clicked, this, [this, i] { Option_Click(i + 1); });
    // Connected with this window as context, so the encoder's signals run these handlers on the
    // window's thread.
    connect(m_encoder.get(), &Encoder::EncodeProgress, this, &Form11::EncodeProgress);
    connect(m_encoder.get(), &Encoder::ErrorOccurred, this, &Form11::encoder_ErrorOccurred);
}

Form11::~Form11() = default;

void Form11::buildControls()
{
    const QFont plain = Fonts::msSansSerif(8.25);
    Label1 = design::label(this, QStringLiteral("Label1"), QStringLiteral("Convert WAV Files to MP3 Format!"),
                           twips::rect(120, 120, 4455, 255), Fonts::msSansSerif(12, true));
    Label6 = design::label(this, QStringLiteral("Label6"), QStringLiteral("MPEG Layer-3 Audio Converter"),
                           twips::rect(5160, 120, 1935, 735), Fonts::timesNewRoman(12, true), QColor(0xFF, 0x00, 0x00));
    Label6->setWordWrap(true);
    Label2 = design::label(this, QStringLiteral("Label2"), QStringLiteral("Encoding... Please Wait..."),
                           twips::rect(360, 480, 1575, 495), Fonts::msSansSerif(9.75, true, true),
                           QColor(0xFF, 0xFF, 0x00));
    Label2->setWordWrap(true);
    // Hidden until Command1 starts an encoding; Command2 starts one without showing it.
    Label2->setVisible(false);
    Label5 = design::label(this, QStringLiteral("Label5"), QStringLiteral("File Names:"),
                           twips::rect(3120, 720, 1215, 255), Fonts::msSansSerif(8.25, true));
    Label7 = design::label(this, QStringLiteral("Label7"), QStringLiteral("Current Position"),
                           twips::rect(5520, 840, 1695, 255), plain);

    Command5 = design::button(this, QStringLiteral("Command5"), QStringLiteral("Select WAV File"),
                              twips::rect(120, 1080, 1815, 375));
    Text1 = design::display(this, QStringLiteral("Text1"), twips::rect(2040, 1080, 3255, 375));
    Text4 = design::display(this, QStringLiteral("Text4"), twips::rect(5520, 1080, 1575, 375));
    Command6 = design::button(this, QStringLiteral("Command6"), QStringLiteral("Select OutPut File"),
                              twips::rect(120, 1560, 1815, 375));
    Text2 = design::display(this, QStringLiteral("Text2"), twips::rect(2040, 1560, 3255, 375));
    Text3 = design::display(this, QStringLiteral("Text3"), twips::rect(5520, 1560, 1575, 375));

    Line3 = design::line(this, QStringLiteral("Line3"), {5400, 1080}, {5400, 1440}, 1);
    Line4 = design::line(this, QStringLiteral("Line4"), {7200, 1080}, {7200, 1440}, 1);
    Line1 = design::line(this, QStringLiteral("Line1"), {5400, 1560}, {5400, 1920}, 1);
    Line2 = design::line(this, QStringLiteral("Line2"), {7200, 1560}, {7200, 1920}, 1);

    Label3 = design::label(this, QStringLiteral("Label3"), QStringLiteral("Mp3 Encoding Information"),
                           twips::rect(2640, 2040, 1935, 255), plain);
    Label4 = design::label(this, QStringLiteral("Label4"), QStringLiteral("% Complete"),
                           twips::rect(5520, 2040, 1215, 255), plain);
    // Item order must match kSampleRates and kSampleRateCaptions; List2's items match
    // kListBitRates.
    List1 = design::listBox(this, QStringLiteral("List1"), {QStringLiteral("32,000 Khz"), QStringLiteral("44,100 Khz")},
                            twips::rect(2040, 2400, 1575, 450));
    List2 = design::listBox(this, QStringLiteral("List2"),
                            {QStringLiteral("32 KBits"), QStringLiteral("64 KBits"), QStringLiteral("112 KBits"),
                             QStringLiteral("128 KBits"), QStringLiteral("256 KBits")},
                            twips::rect(3720, 2400, 1575, 450));
    Command2 = design::button(this, QStringLiteral("Command2"), QStringLiteral("Encode"),
                              twips::rect(5400, 2520, 1815, 375));

    // Below the client area: never seen, still reached with Tab.
    Frame5 = design::frame(this, QStringLiteral("Frame5"), QStringLiteral("Select MP3 BitRate in KBits..."),
                           twips::rect(1200, 5280, 7155, 1665), Fonts::msSansSerif(9.75, true));
    Command1 = design::button(Frame5, QStringLiteral("Command1"), QStringLiteral("Encode..."),
                              twips::rect(5040, 960, 1815, 615), Fonts::msSansSerif(9.75, true));
    Option1 = design::option(this, QStringLiteral("Option1"), QStringLiteral("32 KBits"),
                             twips::rect(1320, 5520, 1215, 495));
    Option2 = design::option(this, QStringLiteral("Option2"), QStringLiteral("56 KBits"),
                             twips::rect(1320, 6120, 1215, 495));
    Option3 = design::option(this, QStringLiteral("Option3"), QStringLiteral("64 KBits"),
                             twips::rect(2520, 5520, 1215, 495));
    Option4 = design::option(this, QStringLiteral("Option4"), QStringLiteral("96 KBits"),
                             twips::rect(2520, 6120, 1215, 495));
    Option5 = design::option(this, QStringLiteral("Option5"), QStringLiteral("112 KBits"),
                             twips::rect(3600, 5520, 1215, 495));
    Option6 = design::option(this, QStringLiteral("Option6"), QStringLiteral("128 KBits (Rec'd)"),
                             twips::rect(3600, 6120, 1815, 495));
    Option7 = design::option(this, QStringLiteral("Option7"),
                             QStringLiteral("256 KBits (May not work with some systems)"),
                             twips::rect(4920, 5520, 2295, 495));

    // Each control is chained to the next, twelve setTabOrder calls for thirteen controls,
    // starting at Command6, which also takes the initial focus.
    QWidget *const order[] = {Command6, Command5, Option1,  Option2, Option3, Option4, Option5,
                              Option6,  Option7,  Command1, List1,   List2,   Command2};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Command6->setFocus();
}

void Form11::Unload()
{
    // The encoder cancels an encoding in progress and removes its partial file.
    m_encoder.reset();
    // The encoder is already gone here, so later clicks and encoder reports that reach this window
    // find a null m_encoder and stop.
    registry().show(WindowId::Form10);
}

// Runs a routine's steps; an error the encoder raises ends the routine and is
// shown to the user, and the window stays usable.
template <class Step> void Form11::reportingErrors(Step &&step)
{
    // A null encoder means the window was unloaded; the step is skipped without a message. Only
    // ComponentError is caught; any other exception passes on.
    if (!m_encoder)
        return;
    try {
        step();
    } catch (const ComponentError &error) {
        m_messageBox->show(error.message());
    }
}

// Only the MP3 chooser decides the caption: an empty path gives "No File Loaded", anything else
// "Encode Now".
void Form11::setEncodeCaption()
{
    Command1->setText(m_mp3Chooser->FileName().isEmpty() ? QStringLiteral("No File Loaded")
                                                         : QStringLiteral("Encode Now"));
}

void Form11::Command5_Click()
{
    m_wavChooser->setFilter(kWavFilter);
    m_wavChooser->ShowOpen();
    design::setDisplayText(Text1, m_wavChooser->FileName());
    setEncodeCaption();
}

void Form11::Command6_Click()
{
    m_mp3Chooser->setFilter(kMp3Filter);
    m_mp3Chooser->ShowOpen();
    design::setDisplayText(Text2, m_mp3Chooser->FileName());
    setEncodeCaption();
}

void Form11::List1_Click()
{
    // A row outside the table, such as -1 with nothing selected, changes nothing; row 1 sets 44100
    // Hz and shows "44,100".
    const int row = List1->selectedRow();
    if (row < 0 || row >= int(kSampleRates.size()))
        return;
    reportingErrors([&] {
        const qint32 hertz = kSampleRates[size_t(row)];
        Label7->setText(QString::fromLatin1(kSampleRateCaptions[row]));
        m_encoder->setSampleRate(hertz);
    });
}

void Form11::List2_Click()
{
    const int row = List2->selectedRow();
    if (row < 0 || row >= int(kListBitRates.size()))
        return;
    reportingErrors([&] { m_encoder->setBitRate(kListBitRates[size_t(row)]); });
}

// Numbers outside 1 to 7 are ignored; Option6 gives index 6 and kOptionBitRates[5], 128000.
void Form11::Option_Click(int index)
{
    if (index < 1 || index > int(kOptionBitRates.size()))
        return;
    reportingErrors([&] { m_encoder->setBitRate(kOptionBitRates[size_t(index - 1)]); });
}

// Reads the two choosers' paths, has the encoder prepare and start the
// encoding, and notes when it started.
void Form11::startEncoding(bool showWaitLabel)
{
    const QString wavPath = m_wavChooser->FileName();
    const QString mp3Path = m_mp3Chooser->FileName();
    if (showWaitLabel)
        Label2->setVisible(true);
    m_encoder->Open(wavPath, mp3Path);
    // Taken after Open and before Encode, so opening time is not counted and the start time is in
    // place before Encode is called.
    m_reference = timeOfDay();
    m_encoder->Encode();
}

void Form11::Command2_Click()
{
    reportingErrors([&] { startEncoding(false); });
}

void Form11::Command1_Click()
{
    // The note is shown first; if the window was unloaded while it was up, the check below skips
    // the start.
    reportingErrors([&] {
        m_messageBox->show(kPositionNote);
        if (m_encoder) // not unloaded while the message was shown
            startEncoding(true);
    });
}

// Uses the default locale for the decimal separator; 0.5 becomes "0.5" or "0,5", and 12345.5 stays
// "12345.5" with no group separator.
QString Form11::generalNumber(double value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

void Form11::EncodeProgress(qint32 framesDone)
{
    reportingErrors([&] {
        design::setDisplayText(Text4, QString::number(framesDone));
        // The product is a 32-bit integer: a report too large for it leaves the rest as it was.
        const qint64 product = qint64(framesDone) * 100;
        // For example 30,000,000 frames give 3,000,000,000, above the qint32 limit, so only Text4
        // is updated.
        if (product < std::numeric_limits<qint32>::min() || product > std::numeric_limits<qint32>::max())
            return;
        const qint32 frameCount = m_encoder->GetFrameCount();
        // With nothing to divide by there is no percentage yet and no speed figure.
        if (frameCount == 0 || framesDone == 0) {
            // Text3 then reads "0 % Complete: " with no figure after it.
            design::setDisplayText(Text3, QStringLiteral("0 %") + QStringLiteral(" Complete: "));
            return;
        }
        // 250 frames of 1000 give 25000 / 1000 = 25, shown as "25 %"; a result that does not fit
        // qint32 leaves Text3 as it was.
        const std::optional<qint32> percent = toInt32(std::nearbyint(double(product) / double(frameCount)));
        if (!percent)
            return;
        design::setDisplayText(Text3, QString::number(*percent) + QStringLiteral(" %"));

        const float now = timeOfDay();
        // Started at 86390 s and reported at 10 s gives -86380, corrected to 20 seconds.
        double elapsed = double(now) - double(m_reference);
        if (elapsed < 0)
            elapsed += kSecondsPerDay; // the encoding ran past midnight
        // The ratio of time taken to audio encoded: 500 frames are 13 s of audio, so 6.5 s elapsed
        // gives 0.5, appended as "25 % Complete: 0.5".
        const double speed = elapsed / (double(framesDone) * kSecondsPerFrame);
        design::setDisplayText(Text3, Text3->text() + QStringLiteral(" Complete: ") + generalNumber(speed));
    });
}

// Reports that arrive after Unload are dropped rather than shown.
void Form11::encoder_ErrorOccurred(const QString &message)
{
    if (!m_encoder)
        return;
    m_messageBox->show(message);
}
