#pragma once

#include "framework/designwidgets.h"
#include "framework/form.h"

#include <array>
#include <functional>
#include <memory>

class Encoder;
class FileChooser;
class MessageBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The WAV-to-MP3 encoder window: two file choosers pick the WAV file and the
// MP3 file, two lists the sample rate and the bitrate, and the window's
// encoder object does the encoding while the window shows its progress.
class Form11 final : public Form {
    Q_OBJECT
public:
    explicit Form11(WindowRegistry &registry);
    ~Form11() override;

    void Unload() override;

    // Controls, named as in the design.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr; // "Encoding... Please Wait..."
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;        // the chosen sample rate
    QPushButton *Command1 = nullptr; // "Encode...", below the client area
    QPushButton *Command2 = nullptr; // "Encode"
    QPushButton *Command5 = nullptr; // "Select WAV File"
    QPushButton *Command6 = nullptr; // "Select OutPut File"
    QLineEdit *Text1 = nullptr;      // WAV path
    QLineEdit *Text2 = nullptr;      // MP3 path
    QLineEdit *Text3 = nullptr;      // percentage and speed figure
    QLineEdit *Text4 = nullptr;      // frames encoded
    QWidget *Line1 = nullptr;
    QWidget *Line2 = nullptr;
    QWidget *Line3 = nullptr;
    QWidget *Line4 = nullptr;
    design::ListBox *List1 = nullptr; // sample rates
    design::ListBox *List2 = nullptr; // bitrates
    QGroupBox *Frame5 = nullptr;      // below the client area
    QRadioButton *Option1 = nullptr;
    QRadioButton *Option2 = nullptr;
    QRadioButton *Option3 = nullptr;
    QRadioButton *Option4 = nullptr;
    QRadioButton *Option5 = nullptr;
    QRadioButton *Option6 = nullptr;
    QRadioButton *Option7 = nullptr;

    // Components placed on the window; they exist while it is loaded.
    FileChooser &CommonDialog1() const { return *m_wavChooser; }
    FileChooser &CommonDialog2() const { return *m_mp3Chooser; }
    Encoder &encoder() const { return *m_encoder; }

    // The routines, each bound to one event.
    void Command1_Click();
    void Command2_Click();
    void Command5_Click();
    void Command6_Click();
    void List1_Click();
    void List2_Click();
    void Option_Click(int index); // Option1 is 1
    void EncodeProgress(qint32 framesDone);
    void encoder_ErrorOccurred(const QString &message);

    // The time of day in seconds since midnight, with its fraction.
    std::function<float()> timeOfDay;

    // A number in the general format: up to 15 significant digits, the user's
    // decimal separator, no digit grouping.
    static QString generalNumber(double value);

    static const QString kWavFilter;
    static const QString kMp3Filter;
    static const QString kPositionNote;
    static const std::array<qint32, 2> kSampleRates;
    static const std::array<qint32, 5> kListBitRates;
    static const std::array<qint32, 7> kOptionBitRates;

private:
    void buildControls();
    void setEncodeCaption();
    void startEncoding(bool showWaitLabel);
    template <class Step> void reportingErrors(Step &&step);

    std::unique_ptr<FileChooser> m_wavChooser;
    std::unique_ptr<FileChooser> m_mp3Chooser;
    std::unique_ptr<MessageBox> m_messageBox;
    std::unique_ptr<Encoder> m_encoder;
    // When the running encoding was started, as a time of day; 0 before any.
    float m_reference = 0;
};
