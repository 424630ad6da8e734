/*
 * The conversion selection window is a fixed-size tool window laid out in twips. It explains the
 * two converters and offers one button for each. Either button hides this window and shows the
 * chosen converter window through the registry, and unloading it shows the main window again. All
 * widgets are made in the constructor with their designer object names.
 */
#include "form10.h"

#include "framework/fonts.h"
#include "framework/twips.h"
#include "framework/windowregistry.h"
#include "framework/designwidgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

// VANTOR_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
// string literal.
const QString Form10::kExplanation = QStringLiteral(
    "MP3 Vantor32 " VANTOR_VERSION
    " offers two types of audio encoders.   The WAV file converter offers a WAV compression "
    "utility so that you can make your own MP3 files.  The MP3 file converter is a MP3 decompression utility so "
    "that you can decode MP3's to a WAV format, which would allow you to add them to an audio CD if you have the "
    "proper equipment.  Please select which utility you wish to use.");

Form10::Form10(WindowRegistry &registry)
    : Form(registry, WindowId::Form10,
           Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form10"));
    setWindowTitle(QStringLiteral("Audio Conversion Selection..."));
    setWindowIcon(design::trayIcon());
    // The window size and every control rectangle below are given in twips, so they stay in
    // proportion whatever the conversion to pixels gives.
    setFixedSize(twips::size(7800, 3195));
    setFont(Fonts::msSansSerif(8.25));

    Label1 = design::label(this, QStringLiteral("Label1"), kExplanation, twips::rect(120, 120, 7575, 1695),
                           Fonts::msSansSerif(9.75, true));
    Label1->setWordWrap(true);
    Line1 = design::line(this, QStringLiteral("Line1"), {120, 1800}, {7680, 1800}, 3);

    Frame1 = design::frame(this, QStringLiteral("Frame1"), QStringLiteral("Audio Conversion Utilities,,,"),
                           twips::rect(120, 1920, 4815, 975), Fonts::msSansSerif(9.75));
    const QFont buttonFont = Fonts::msSansSerif(9.75, true, true);
    // The buttons and Line3 are children of Frame1, so their rectangles are measured from the
    // frame's corner, not the window's.
    Command1 = design::button(Frame1, QStringLiteral("Command1"), QStringLiteral("MP3-to-WAV"),
                              twips::rect(240, 360, 1815, 495), buttonFont);
    Line3 = design::line(Frame1, QStringLiteral("Line3"), {2280, 360}, {2280, 840}, 1);
    Command2 = design::button(Frame1, QStringLiteral("Command2"), QStringLiteral("WAV-to-MP3"),
                              twips::rect(2640, 360, 1815, 495), buttonFont);

    Label2 = design::label(this, QStringLiteral("Label2"), QStringLiteral("MP3 Vantor32's Audio Conversion Utilities!"),
                           twips::rect(5040, 1920, 2655, 1215), Fonts::msSansSerif(12, true, true),
                           QColor(0xFF, 0x00, 0x00));
    Label2->setWordWrap(true);
    Line2 = design::line(this, QStringLiteral("Line2"), {120, 3000}, {4920, 3000}, 3);

    connect(Command1, &QPushButton::clicked, this, &Form10::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form10::Command2_Click);

    setTabOrder(Command1, Command2);
    // With focus on Command1 when the window opens, pressing Space chooses MP3-to-WAV.
    Command1->setFocus();
}

void Form10::Command1_Click()
{
    // This window is hidden before the converter is shown, so only one of the two is on screen;
    // MP3-to-WAV leads to Form5.
    registry().hide(WindowId::Form10);
    registry().show(WindowId::Form5);
}

void Form10::Command2_Click()
{
    // WAV-to-MP3 leads to Form11, in the same order as Command1_Click.
    registry().hide(WindowId::Form10);
    registry().show(WindowId::Form11);
}

// When this window is unloaded without a choice being made, the main window is shown again.
void Form10::Unload()
{
    registry().show(WindowId::Form1);
}
