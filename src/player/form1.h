#pragma once

#include "framework/form.h"
#include "framework/pictures.h"

#include <memory>

class FileChooser;
class Marquee;
class OnTopControl;
class PictureControl;
class PlayerEngine;
class QLabel;
class QPushButton;
class QScrollBar;
class TagReader;
class TrayControl;

// The main window: a fixed 304 x 129 skinned panel with picture buttons, value
// labels, the title marquee and the volume slider. It keeps no state of its own
// beyond its controls and the components placed on it.
class Form1 final : public Form {
    Q_OBJECT
public:
    explicit Form1(WindowRegistry &registry);
    ~Form1() override;

    void Load() override;
    void Unload() override;

    // Controls, named as in the design.
    PictureControl *Image1 = nullptr;  // play
    PictureControl *Image2 = nullptr;  // stop
    PictureControl *Image3 = nullptr;  // minimise to the tray
    PictureControl *Image4 = nullptr;  // close
    PictureControl *Image5 = nullptr;  // rewind
    PictureControl *Image6 = nullptr;  // fast forward
    PictureControl *Image7 = nullptr;  // pause/unpause
    PictureControl *Image8 = nullptr;  // load (eject)
    PictureControl *Image9 = nullptr;  // "Options"
    PictureControl *Image10 = nullptr; // "KhZ"
    PictureControl *Image11 = nullptr; // "KBits"
    PictureControl *Image12 = nullptr; // "Playing..."
    PictureControl *Image13 = nullptr; // "Volume"
    QLabel *Label2 = nullptr;          // volume level
    QLabel *Label4 = nullptr;          // sample frequency
    QLabel *Label9 = nullptr;          // bitrate
    QLabel *Label10 = nullptr;         // frame position
    QWidget *Line1 = nullptr;
    QScrollBar *HScroll1 = nullptr;
    QScrollBar *VScroll1 = nullptr;  // out of view, reached with the keyboard
    QPushButton *Command1 = nullptr; // out of view, holds the focus at start
    Marquee *HZmar = nullptr;

    // Components placed on the window.
    PlayerEngine &Mp3Play1() const { return *m_engine; }
    FileChooser &CommonDialog1() const { return *m_chooser; }
    TagReader &mp3nFo() const { return *m_tagReader; }
    TrayControl &sys1() const { return *m_tray; }

    // The routines, each bound to one event.
    void Image1_Click();
    void Image2_Click();
    void Image3_Click();
    void Image4_Click();
    void Image5_Click();
    void Image6_Click();
    void Image7_Click();
    void Image8_Click();
    void Image9_Click();
    void Command1_Click();
    void HScroll1_Change();
    void VScroll1_Change();
    void Mp3Play1_PositionChanged(qint32 frame);
    void sys1_TrayNotify();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void connectRoutines();
    void openChosenTrack();
    void showTransportPictures();
    // Rewind goes this many frames back from the frame shown, Fast Forward this many on.
    static constexpr int kRewindFrames = 128;
    static constexpr int kFastForwardFrames = 100;
    void seekBy(double delta);
    void volumeChange(QScrollBar *bar);

    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<FileChooser> m_chooser;
    std::unique_ptr<TagReader> m_tagReader;
    std::unique_ptr<TrayControl> m_tray;
    std::unique_ptr<OnTopControl> m_onTop;
    ScaledPicture m_skin;
    qreal m_sizedAtRatio = 0; // the device pixel ratio at the last resize
};
