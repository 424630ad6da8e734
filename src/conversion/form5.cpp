/*
 * Builds the MP3-to-WAV converter window and wires its buttons to a player engine and two file
 * choosers made by the registry's component factory. The two file buttons fill the path displays
 * and relabel the decode button; the decode button opens both paths in the engine, shows the total
 * frame count, shows a note and then plays. The engine's position and error signals write the
 * current frame to Text3 or show a message. Load resets the visible state, and Unload releases the
 * engine before showing Form10 again, after which the decode button and error reports do nothing.
 */
#include "form5.h"

#include "framework/fonts.h"
#include "framework/twips.h"
#include "framework/windowregistry.h"
#include "framework/designwidgets.h"
#include "components/componenterror.h"
#include "components/componentfactory.h"
#include "components/filechooser.h"
#include "components/messagebox.h"
#include "components/playerengine.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Handed to the matching chooser's setFilter just before each ShowOpen.
const QString Form5::kMp3Filter = QStringLiteral("MP3 Files|*.mp3|ALL Files|*.*");
const QString Form5::kWavFilter = QStringLiteral("WAV Files|*.WAV|ALL Files|*.*");
const QString Form5::kCompletionNote = QStringLiteral(
    "When Current Position Equals Total Time, the Conversion is complete.");

// The window is a fixed-size dialog with title and close button only; its controls are laid out in
// twips.
Form5::Form5(WindowRegistry &registry)
    : Form(registry, WindowId::Form5,
           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
               | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Audio Format Converter"));
    setWindowIcon(design::trayIcon());
    setFixedSize(twips::size(6930, 2745));
    setFont(Fonts::msSansSerif(8.25));

    ComponentFactory &factory = registry.factory();
    // The engine is owned only by this unique_ptr; Unload resets it, and Command1_Click and the
    // error handler treat a null engine as an unloaded window.
    m_engine = factory.createPlayerEngine();
    m_mp3Chooser = factory.createFileChooser(this);
    m_wavChooser = factory.createFileChooser(this);
    m_messageBox = factory.createMessageBox(this);

    // Controls are built before the connects, which need their pointers.
    buildControls();

    connect(Command1, &QPushButton::clicked, this, &Form5::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &Form5::Command3_Click);
    connect(Command5, &QPushButton::clicked, this, &Form5::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form5::Command6_Click);
    // Connected with this window as context, so the engine's signals run these handlers on the
    // window's thread.
    connect(m_engine.get(), &PlayerEngine::PositionChanged, this, &Form5::Mp3Play1_PositionChanged);
    connect(m_engine.get(), &PlayerEngine::ErrorOccurred, this, &Form5::Mp3Play1_ErrorOccurred);
}

Form5::~Form5() = default;

void Form5::buildControls()
{
    const QFont plain = Fonts::msSansSerif(8.25);
    Label1 = design::label(this, QStringLiteral("Label1"), QStringLiteral("Convert MP3 Files to WAV files:"),
                           twips::rect(240, 120, 4215, 255), Fonts::msSansSerif(12, true));
    Label6 = design::label(this, QStringLiteral("Label6"), QStringLiteral("MPEG Layer-3 Audio Converter"),
                           twips::rect(4560, 120, 1935, 735), Fonts::timesNewRoman(12, true), QColor(0xFF, 0x00, 0x00));
    Label6->setWordWrap(true);
    // Its visibility is set by Load and Command1_Click, not here.
    Label2 = design::label(this, QStringLiteral("Label2"), QStringLiteral("Decoding... Please Wait..."),
                           twips::rect(480, 480, 1575, 495), Fonts::msSansSerif(9.75, true, true),
                           QColor(0xFF, 0xFF, 0x00));
    Label2->setWordWrap(true);
    Label5 = design::label(this, QStringLiteral("Label5"), QStringLiteral("File Names:"),
                           twips::rect(3240, 720, 1215, 255), Fonts::msSansSerif(8.25, true));
    Label3 = design::label(this, QStringLiteral("Label3"), QStringLiteral("Total Time"),
                           twips::rect(5640, 840, 855, 255), plain);

    Command5 = design::button(this, QStringLiteral("Command5"), QStringLiteral("Select MP3 File"),
                              twips::rect(240, 1080, 1815, 375));
    Text1 = design::display(this, QStringLiteral("Text1"), twips::rect(2160, 1080, 3255, 375));
    Text4 = design::display(this, QStringLiteral("Text4"), twips::rect(5640, 1080, 975, 375));
    Command6 = design::button(this, QStringLiteral("Command6"), QStringLiteral("Select Output WAV"),
                              twips::rect(240, 1560, 1815, 375));
    Text2 = design::display(this, QStringLiteral("Text2"), twips::rect(2160, 1560, 3255, 375));
    Text3 = design::display(this, QStringLiteral("Text3"), twips::rect(5640, 1560, 975, 375));

    Label4 = design::label(this, QStringLiteral("Label4"), QStringLiteral("Current Position"),
                           twips::rect(5640, 2040, 1215, 255), plain);
    Command2 = design::button(this, QStringLiteral("Command2"), QStringLiteral("Future Add-on"),
                              twips::rect(240, 2160, 1815, 375));
    // Shown but never enabled and never connected.
    Command2->setEnabled(false);
    Command1 = design::button(this, QStringLiteral("Command1"), QStringLiteral("Decode MP3"),
                              twips::rect(2520, 2160, 1215, 375));
    Command3 = design::button(this, QStringLiteral("Command3"), QStringLiteral("Exit Decoder"),
                              twips::rect(4080, 2160, 1215, 375));

    Line3 = design::line(this, QStringLiteral("Line3"), {5520, 1080}, {5520, 1440}, 1);
    Line4 = design::line(this, QStringLiteral("Line4"), {6720, 1080}, {6720, 1440}, 1);
    Line1 = design::line(this, QStringLiteral("Line1"), {5520, 1560}, {5520, 1920}, 1);
    Line2 = design::line(this, QStringLiteral("Line2"), {6720, 1560}, {6720, 1920}, 1);

    // Tab order runs Command3, Command5, Command6, Command1; Command3 also takes the initial
    // focus.
    setTabOrder(Command3, Command5);
    setTabOrder(Command5, Command6);
    setTabOrder(Command6, Command1);
    Command3->setFocus();
}

// Hides the decoding label and the engine, and sets the decode caption from the MP3 chooser's
// current path.
void Form5::Load()
{
    Label2->setVisible(false);
    m_engine->setVisible(false);
    setDecodeCaption(*m_mp3Chooser);
}

void Form5::Unload()
{
    // The engine stops a decoding in progress and cleans up after it as it goes.
    m_engine.reset();
    // Hands control back to the conversion chooser after the engine is gone.
    registry().show(WindowId::Form10);
}

// The decode button tells whether the chooser it is given holds a path; it
// never enables or disables the button.
void Form5::setDecodeCaption(const FileChooser &chooser)
{
    Command1->setText(chooser.FileName().isEmpty() ? QStringLiteral("No File Loaded") : QStringLiteral("Decode Now"));
}

void Form5::Command5_Click()
{
    m_mp3Chooser->setFilter(kMp3Filter);
    m_mp3Chooser->ShowOpen();
    // The chosen path is shown even when it is empty; the decode caption below is then set from
    // the WAV chooser.
    design::setDisplayText(Text1, m_mp3Chooser->FileName());
    setDecodeCaption(*m_wavChooser);
}

void Form5::Command6_Click()
{
    m_wavChooser->setFilter(kWavFilter);
    m_wavChooser->ShowOpen();
    design::setDisplayText(Text2, m_wavChooser->FileName());
    setDecodeCaption(*m_wavChooser);
}

// A null engine means the window was unloaded, so the click does nothing.
void Form5::Command1_Click()
{
    if (!m_engine)
        return;
    try {
        const QString mp3Path = m_mp3Chooser->FileName();
        const QString wavPath = m_wavChooser->FileName();
        Label2->setVisible(true);
        // FrameCount is read only after OpenFile, so Text4 shows the total of the file just
        // opened; an error from OpenFile skips the rest and is shown instead.
        m_engine->OpenFile(mp3Path, wavPath);
        design::setDisplayText(Text4, QString::number(m_engine->FrameCount()));
        // Play is reached only after show returns and the engine is confirmed to still exist.
        m_messageBox->show(kCompletionNote);
        // The window may have been unloaded while the message was shown.
        if (m_engine)
            m_engine->Play();
    } catch (const ComponentError &error) {
        m_messageBox->show(error.message());
    }
}

// Asks the registry to unload this window.
void Form5::Command3_Click()
{
    registry().unload(WindowId::Form5);
}

// Shows the frame number as given, with no check against the total in Text4.
void Form5::Mp3Play1_PositionChanged(qint32 frame)
{
    design::setDisplayText(Text3, QString::number(frame));
}

void Form5::Mp3Play1_ErrorOccurred(const QString &message)
{
    // A report still on its way when the window unloaded has nobody to tell.
    if (!m_engine)
        return;
    m_messageBox->show(message);
}
