#pragma once

#include "framework/form.h"

#include <memory>

class FileChooser;
class MessageBox;
class PlayerEngine;
class QLabel;
class QLineEdit;
class QPushButton;

// The MP3-to-WAV converter: two file choosers pick the MP3 file and the WAV
// file, and the window's own player engine decodes the one into the other
// while the window shows the current frame against the total.
class Form5 final : public Form {
    Q_OBJECT
public:
    explicit Form5(WindowRegistry &registry);
    ~Form5() override;

    void Load() override;
    void Unload() override;

    // Controls, named as in the design.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr; // "Decoding... Please Wait..."
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *Command1 = nullptr; // decode
    QPushButton *Command2 = nullptr; // "Future Add-on", always disabled
    QPushButton *Command3 = nullptr; // "Exit Decoder"
    QPushButton *Command5 = nullptr; // "Select MP3 File"
    QPushButton *Command6 = nullptr; // "Select Output WAV"
    QLineEdit *Text1 = nullptr;      // MP3 path
    QLineEdit *Text2 = nullptr;      // WAV path
    QLineEdit *Text3 = nullptr;      // current frame
    QLineEdit *Text4 = nullptr;      // total frames
    QWidget *Line1 = nullptr;
    QWidget *Line2 = nullptr;
    QWidget *Line3 = nullptr;
    QWidget *Line4 = nullptr;

    // Components placed on the window; they exist while it is loaded.
    PlayerEngine &Mp3Play1() const { return *m_engine; }
    FileChooser &CommonDialog1() const { return *m_mp3Chooser; }
    FileChooser &CommonDialog2() const { return *m_wavChooser; }

    // The routines, each bound to one event.
    void Command1_Click();
    void Command3_Click();
    void Command5_Click();
    void Command6_Click();
    void Mp3Play1_PositionChanged(qint32 frame);
    void Mp3Play1_ErrorOccurred(const QString &message);

    static const QString kMp3Filter;
    static const QString kWavFilter;
    static const QString kCompletionNote;

private:
    void buildControls();
    void setDecodeCaption(const FileChooser &chooser);

    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<FileChooser> m_mp3Chooser;
    std::unique_ptr<FileChooser> m_wavChooser;
    std::unique_ptr<MessageBox> m_messageBox;
};
