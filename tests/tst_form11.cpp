// The WAV-to-MP3 encoder window against fake components: its design, the
// file choices and caption rule, the lists and option buttons, both encode
// routines, the progress routine, errors, and unloading back to the chooser.
#include "conversion/form11.h"
#include "support/windowfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// The log entry expected when Command1 ("Encode...") shows its message box before encoding;
// encodeSequences and encoderErrorsAreShown put it first only in their withNote rows.
const QString kNote = "MessageBox: Current Position Does NOT have to Equal 100% to Complete.";

// Shows a Form11 straight from the registry with no chooser or main window, so the factory holds
// exactly the encoder and the file choosers this one window created.
struct EncoderWindowFixture : WindowFixture {
    Form11 *form = nullptr;

    EncoderWindowFixture() { form = show<Form11>(WindowId::Form11); }
    // QLocale::setDefault is process-wide, so the locale tests set here would otherwise leave
    // later tests formatting numbers in the last row's locale.
    ~EncoderWindowFixture() { QLocale::setDefault(QLocale::c()); }

    FakeEncoder &encoder() { return *factory.encoder; }
    // Relies on the window creating its WAV chooser just before its MP3 chooser, with no chooser
    // created after them; after a reopen, the new window's pair is again at the end of the list.
    FakeFileChooser &wavChooser() { return *factory.choosers.at(factory.choosers.size() - 2); }
    FakeFileChooser &mp3Chooser() { return *factory.choosers.last(); }

    // "wav PATH" / "mp3 PATH" confirms PATH in that chooser's dialog, "... -" cancels.
    void choose(const QString &action)
    {
        // section(' ', 1) keeps everything after the first space, so "wav /w/in.wav" gives
        // "/w/in.wav". An answer of "-" becomes nullopt, which the fake dialog treats as a cancel.
        // The answer is queued before the click because the dialog reads it when the button opens
        // it.
        const QString path = action.section(' ', 1);
        const std::optional<QString> answer = path == "-" ? std::nullopt : std::optional<QString>(path);
        // Any action not starting with "wav" is taken as an MP3 choice.
        if (action.startsWith("wav")) {
            wavChooser().answers << answer;
            form->Command5->click();
        } else {
            mp3Chooser().answers << answer;
            form->Command6->click();
        }
    }
};

// Item texts in row order, so a list's contents can be compared with one QStringList.
QStringList entries(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A clock answering the given times of day in turn, then the last one again.
std::function<float()> clockOf(QList<float> times)
{
    // The queue lives behind a shared_ptr because the lambda's captures are const and copies of
    // the std::function must share one position. For example, clockOf({10, 23}) answers 10, then
    // 23, then 23 on every later call.
    auto queue = std::make_shared<QList<float>>(std::move(times));
    return [queue] { return queue->size() > 1 ? queue->takeFirst() : queue->first(); };
}

} // namespace

class TestForm11 : public QObject {
    Q_OBJECT

private slots:
    void windowDesign()
    {
        EncoderWindowFixture f;
        QCOMPARE(f.form->windowTitle(), QString("Encode WAV Files to MP3 Layer-3 Audio Format..."));
        QCOMPARE(f.form->size(), QSize(495, 203));
        QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
        const Qt::WindowFlags flags = f.form->windowFlags();
        // WindowType_Mask keeps only the window type bits, so the hint flags checked next do not
        // disturb this comparison.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window); // shown in the taskbar
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    }

    // Each row gives a control's expected rectangle in twips, converted with fromTwips before
    // comparison. Command1's row is relative to Frame5, its parent, while the rows for Frame5 and
    // the options start at 5280 twips, below the client area that controlsBelowTheClientArea
    // checks.
    void controlPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::newRow("Label1") << "Label1" << QRect(120, 120, 4455, 255);
        QTest::newRow("Label6") << "Label6" << QRect(5160, 120, 1935, 735);
        QTest::newRow("Label2") << "Label2" << QRect(360, 480, 1575, 495);
        QTest::newRow("Label5") << "Label5" << QRect(3120, 720, 1215, 255);
        QTest::newRow("Label7") << "Label7" << QRect(5520, 840, 1695, 255);
        QTest::newRow("Command5") << "Command5" << QRect(120, 1080, 1815, 375);
        QTest::newRow("Text1") << "Text1" << QRect(2040, 1080, 3255, 375);
        QTest::newRow("Text4") << "Text4" << QRect(5520, 1080, 1575, 375);
        QTest::newRow("Command6") << "Command6" << QRect(120, 1560, 1815, 375);
        QTest::newRow("Text2") << "Text2" << QRect(2040, 1560, 3255, 375);
        QTest::newRow("Text3") << "Text3" << QRect(5520, 1560, 1575, 375);
        QTest::newRow("Line3") << "Line3" << QRect(5400, 1080, 15, 375);
        QTest::newRow("Line4") << "Line4" << QRect(7200, 1080, 15, 375);
        QTest::newRow("Line1") << "Line1" << QRect(5400, 1560, 15, 375);
        QTest::newRow("Line2") << "Line2" << QRect(7200, 1560, 15, 375);
        QTest::newRow("Label3") << "Label3" << QRect(2640, 2040, 1935, 255);
        QTest::newRow("Label4") << "Label4" << QRect(5520, 2040, 1215, 255);
        QTest::newRow("List1") << "List1" << QRect(2040, 2400, 1575, 450);
        QTest::newRow("List2") << "List2" << QRect(3720, 2400, 1575, 450);
        QTest::newRow("Command2") << "Command2" << QRect(5400, 2520, 1815, 375);
        QTest::newRow("Frame5") << "Frame5" << QRect(1200, 5280, 7155, 1665);
        QTest::newRow("Command1 in Frame5") << "Command1" << QRect(5040, 960, 1815, 615);
        QTest::newRow("Option1") << "Option1" << QRect(1320, 5520, 1215, 495);
        QTest::newRow("Option2") << "Option2" << QRect(1320, 6120, 1215, 495);
        QTest::newRow("Option3") << "Option3" << QRect(2520, 5520, 1215, 495);
        QTest::newRow("Option4") << "Option4" << QRect(2520, 6120, 1215, 495);
        QTest::newRow("Option5") << "Option5" << QRect(3600, 5520, 1215, 495);
        QTest::newRow("Option6") << "Option6" << QRect(3600, 6120, 1815, 495);
        QTest::newRow("Option7") << "Option7" << QRect(4920, 5520, 2295, 495);
    }

    void controlPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        EncoderWindowFixture f;
        verifyPlace(f.form, name, fromTwips(twips));
    }

    void controlsBelowTheClientArea()
    {
        EncoderWindowFixture f;
        QCOMPARE(f.form->Command1->parentWidget(), static_cast<QWidget *>(f.form->Frame5));
        // Frame5 and all seven option buttons are direct children of the form, even though the
        // options sit inside Frame5's rectangle; the check on Command1 above is the only one that
        // expects Frame5 as a parent.
        for (QWidget *w :
             std::initializer_list<QWidget *>{f.form->Frame5, f.form->Option1, f.form->Option2, f.form->Option3,
                                              f.form->Option4, f.form->Option5, f.form->Option6, f.form->Option7}) {
            QCOMPARE(w->parentWidget(), static_cast<QWidget *>(f.form));
            // Each of these lies at or below the form's height, so it is outside the 203-pixel
            // window, yet it stays visible to the form and enabled, so clicks and tabbing still
            // reach it.
            QVERIFY2(w->geometry().top() >= f.form->height(), qPrintable(w->objectName()));
            QVERIFY(w->isVisibleTo(f.form) && w->isEnabled());
        }
    }

    void designTextsAndLooks()
    {
        EncoderWindowFixture f;
        const QList<std::pair<QWidget *, QString>> texts = {
            {f.form->Label1, "Convert WAV Files to MP3 Format!"},
            {f.form->Label6, "MPEG Layer-3 Audio Converter"},
            {f.form->Label2, "Encoding... Please Wait..."},
            {f.form->Label5, "File Names:"},
            {f.form->Label7, "Current Position"},
            {f.form->Label3, "Mp3 Encoding Information"},
            {f.form->Label4, "% Complete"},
            {f.form->Command5, "Select WAV File"},
            {f.form->Command6, "Select OutPut File"},
            {f.form->Command2, "Encode"},
            {f.form->Command1, "Encode..."},
            {f.form->Option1, "32 KBits"},
            {f.form->Option2, "56 KBits"},
            {f.form->Option3, "64 KBits"},
            {f.form->Option4, "96 KBits"},
            {f.form->Option5, "112 KBits"},
            {f.form->Option6, "128 KBits (Rec'd)"},
            {f.form->Option7, "256 KBits (May not work with some systems)"},
        };
        for (const auto &[widget, text] : texts) {
            // Every widget in the list is either a label or a button, and the cast picks the
            // matching text() call.
            const QString shown = qobject_cast<QLabel *>(widget) ? qobject_cast<QLabel *>(widget)->text()
                                                                 : qobject_cast<QAbstractButton *>(widget)->text();
            QCOMPARE(shown, text);
        }
        QCOMPARE(f.form->Frame5->title(), QString("Select MP3 BitRate in KBits..."));
        QCOMPARE(entries(f.form->List1), (QStringList{"32,000 Khz", "44,100 Khz"}));
        QCOMPARE(entries(f.form->List2), (QStringList{"32 KBits", "64 KBits", "112 KBits", "128 KBits", "256 KBits"}));
        for (QListWidget *list : {f.form->List1, f.form->List2})
            QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);

        QVERIFY(f.form->Label1->font().bold());
        QCOMPARE(f.form->Label1->font().pixelSize(), 16);
        QCOMPARE(f.form->Label6->font().family(), QString("Times New Roman"));
        QVERIFY(f.form->Label6->font().bold());
        QCOMPARE(f.form->Label6->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
        QCOMPARE(f.form->Label2->palette().color(QPalette::WindowText), QColor(0xFF, 0xFF, 0x00));
        QVERIFY(f.form->Label2->font().bold() && f.form->Label2->font().italic());
        QVERIFY(f.form->Frame5->font().bold());
        QVERIFY(f.form->Command1->font().bold());
        // Read-only with no focus, so only code fills these boxes; focusOrder accordingly leaves
        // them out of the tab chain.
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4}) {
            QVERIFY(text->isReadOnly());
            QCOMPARE(text->focusPolicy(), Qt::NoFocus);
        }
    }

    // Loading creates one encoder and logs no calls, so no sample rate, bitrate or path reaches
    // the encoder until the user picks one. unloadShowsTheChooserAndReopensFresh expects this same
    // state after a reopen.
    void loadStartsFromTheDesignState()
    {
        EncoderWindowFixture f;
        QCOMPARE(f.factory.encodersCreated, 1);
        QVERIFY(f.calls().isEmpty()); // the encoder is there, nothing is asked of it
        QVERIFY(f.form->Label2->isHidden());
        QCOMPARE(f.form->Label7->text(), QString("Current Position"));
        QCOMPARE(f.form->Command1->text(), QString("Encode..."));
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4})
            QVERIFY(text->text().isEmpty());
        for (QListWidget *list : {f.form->List1, f.form->List2})
            QVERIFY(list->selectedItems().isEmpty());
        for (QRadioButton *option : f.form->findChildren<QRadioButton *>())
            QVERIFY(!option->isChecked());
    }

    void focusOrder()
    {
        EncoderWindowFixture f;
        // Command6 has the first focus, and the modulo makes the chain wrap from Command2 back to
        // Command6.
        QCOMPARE(f.form->focusWidget(), static_cast<QWidget *>(f.form->Command6));
        const QList<QWidget *> order = {f.form->Command6, f.form->Command5, f.form->Option1, f.form->Option2,
                                        f.form->Option3,  f.form->Option4,  f.form->Option5, f.form->Option6,
                                        f.form->Option7,  f.form->Command1, f.form->List1,   f.form->List2,
                                        f.form->Command2};
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(nextTabStop(order[i]), order[(i + 1) % order.size()]);
    }

    // The captions give Command1's text after each action. The rows fit one rule: after each
    // dialog the caption is "Encode Now" when an output path is set and "No File Loaded"
    // otherwise. A cancelled dialog leaves both paths as they were, so after "wav -" and "mp3 -"
    // the earlier paths and "Encode Now" remain.
    void fileChoicesAndCaption_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::newRow("only the WAV file")
            << QStringList{"wav /w/in.wav"} << QStringList{"No File Loaded"}            // clang-format off
                                           << "/w/in.wav" << "";
                                                                                        // clang-format on
        QTest::newRow("WAV then MP3") << QStringList{"wav /w/in.wav", "mp3 /m/out.mp3"} // clang-format off
                                      << QStringList{"No File Loaded", "Encode Now"} << "/w/in.wav" << "/m/out.mp3";
                                                                                        // clang-format on
        QTest::newRow("only the MP3 file") << QStringList{"mp3 /m/out.mp3"} << QStringList{"Encode Now"} << ""
                                           << "/m/out.mp3";
        QTest::newRow("first MP3 dialog cancelled") << QStringList{"mp3 -"} << QStringList{"No File Loaded"} << ""
                                                    << "";
        QTest::newRow("cancel keeps the earlier paths")
            << QStringList{"wav /w/in.wav", "mp3 /m/out.mp3", "wav -", "mp3 -"}
            << QStringList{"No File Loaded", "Encode Now", "Encode Now", "Encode Now"} << "/w/in.wav"
            << "/m/out.mp3";
    }

    void fileChoicesAndCaption()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, captions);
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        EncoderWindowFixture f;
        QStringList expectedCalls;
        for (int i = 0; i < actions.size(); ++i) {
            f.choose(actions[i]);
            QCOMPARE(f.form->Command1->text(), captions[i]);
            // Each dialog logs its filter and ShowOpen, even when the user cancels it.
            expectedCalls << (actions[i].startsWith("wav")
                                  ? QStringList{"CommonDialog1.Filter=WAV Files|*.WAV|ALL Files|*.*",
                                                "CommonDialog1.ShowOpen"}
                                  : QStringList{"CommonDialog2.Filter=MP3 Files|*.MP3|ALL Files|*.*",
                                                "CommonDialog2.ShowOpen"});
        }
        QCOMPARE(f.form->Text1->text(), text1);
        QCOMPARE(f.form->Text2->text(), text2);
        QCOMPARE(f.calls(), expectedCalls);
    }

    // Each List1 row sends its rate in hertz and puts it, with a thousands comma, into Label7.
    void sampleRateList_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("label7");
        // clang-format off
        QTest::newRow("32,000 Khz") << 0 << "Encoder.SampleRate=32000" << "32,000";
        QTest::newRow("44,100 Khz") << 1 << "Encoder.SampleRate=44100" << "44,100";
        // clang-format on
    }

    void sampleRateList()
    {
        QFETCH(int, row);
        QFETCH(QString, call);
        QFETCH(QString, label7);
        EncoderWindowFixture f;
        clickRow(f.form->List1, row);
        QCOMPARE(f.calls(), QStringList{call});
        QCOMPARE(f.form->Label7->text(), label7);
    }

    // List2 sends bits per second; for example, row 2 ("112 KBits") sends 112000. Label7 keeps its
    // design text.
    void bitRateList_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("call");
        QTest::newRow("32 KBits") << 0 << "Encoder.BitRate=32000";
        QTest::newRow("64 KBits") << 1 << "Encoder.BitRate=64000";
        QTest::newRow("112 KBits") << 2 << "Encoder.BitRate=112000";
        QTest::newRow("128 KBits") << 3 << "Encoder.BitRate=128000";
        QTest::newRow("256 KBits") << 4 << "Encoder.BitRate=256000";
    }

    void bitRateList()
    {
        QFETCH(int, row);
        QFETCH(QString, call);
        EncoderWindowFixture f;
        clickRow(f.form->List2, row);
        QCOMPARE(f.calls(), QStringList{call});
        QCOMPARE(f.form->Label7->text(), QString("Current Position"));
    }

    void listsFollowTheKeyboard()
    {
        EncoderWindowFixture f;
        // Focus is given to each list before its keys, so the key presses move that list's current
        // row.
        f.form->activateWindow();
        f.form->List2->setFocus();
        QTest::keyClick(f.form->List2, Qt::Key_Down);
        QTest::keyClick(f.form->List2, Qt::Key_Down);
        QTest::keyClick(f.form->List2, Qt::Key_End);
        f.form->List1->setFocus();
        QTest::keyClick(f.form->List1, Qt::Key_Down);
        QTest::keyClick(f.form->List1, Qt::Key_End);
        QTest::keyClick(f.form->List1, Qt::Key_Home);
        // The first Down on a list with no current row lands on row 0, so the bitrates run 32000,
        // 64000, then End gives 256000; List1 goes 32000, 44100 on End, and back to 32000 on Home.
        // Keyboard moves run the same routines as clicks.
        QCOMPARE(f.calls(),
                 (QStringList{"Encoder.BitRate=32000", "Encoder.BitRate=64000", "Encoder.BitRate=256000",
                              "Encoder.SampleRate=32000", "Encoder.SampleRate=44100", "Encoder.SampleRate=32000"}));
        QCOMPARE(f.form->Label7->text(), QString("32,000"));
    }

    // A list's routine runs on every click of a row, the selected one too: after
    // an option button has written its bitrate, clicking the list's selected row
    // writes the list's value again.
    void listRoutinesRunOnEveryClick()
    {
        EncoderWindowFixture f;
        clickRow(f.form->List2, 1);
        f.form->Option5->click();
        clickRow(f.form->List2, 1);
        clickRow(f.form->List1, 1);
        // Resetting Label7 by hand lets the final check prove that the second click on the already
        // selected row wrote the label again.
        f.form->Label7->setText("Current Position");
        clickRow(f.form->List1, 1);
        QCOMPARE(f.calls(),
                 (QStringList{"Encoder.BitRate=64000", "Encoder.BitRate=112000", "Encoder.BitRate=64000",
                              "Encoder.SampleRate=44100", "Encoder.SampleRate=44100"}));
        QCOMPARE(f.form->Label7->text(), QString("44,100"));
        // The option button's bitrate does not move List2's current row.
        QCOMPARE(f.form->List2->currentRow(), 1);
    }

    void optionButtonsWriteTheirBitRate_data()
    {
        // The index picks OptionN by object name. Option2 (56000) and Option4 (96000) offer rates
        // that List2 has no row for.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("call");
        QTest::newRow("Option1") << 1 << "Encoder.BitRate=32000";
        QTest::newRow("Option2") << 2 << "Encoder.BitRate=56000";
        QTest::newRow("Option3") << 3 << "Encoder.BitRate=64000";
        QTest::newRow("Option4") << 4 << "Encoder.BitRate=96000";
        QTest::newRow("Option5") << 5 << "Encoder.BitRate=112000";
        QTest::newRow("Option6") << 6 << "Encoder.BitRate=128000";
        QTest::newRow("Option7") << 7 << "Encoder.BitRate=256000";
    }

    void optionButtonsWriteTheirBitRate()
    {
        QFETCH(int, index);
        QFETCH(QString, call);
        EncoderWindowFixture f;
        auto *option = f.form->findChild<QRadioButton *>(QString("Option%1").arg(index));
        QVERIFY(option);
        option->click();
        QVERIFY(option->isChecked());
        QCOMPARE(f.calls(), QStringList{call});
        QCOMPARE(f.form->Label7->text(), QString("Current Position"));
    }

    void optionButtonsFormOneGroup()
    {
        EncoderWindowFixture f;
        // The radio buttons are mutually exclusive, so checking Option7 clears Option2, and each
        // click logs its own bitrate.
        f.form->Option2->click();
        f.form->Option7->click();
        QVERIFY(!f.form->Option2->isChecked());
        QVERIFY(f.form->Option7->isChecked());
        QCOMPARE(f.calls(), (QStringList{"Encoder.BitRate=56000", "Encoder.BitRate=256000"}));
    }

    void encodeSequences_data()
    {
        // Open receives both paths as they stand, even empty ones, as in "Encoder.Open(,)" when
        // nothing was chosen; neither button requires chosen files before encoding.
        QTest::addColumn<bool>("withNote"); // "Encode..." rather than "Encode"
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QString>("openCall");
        QTest::newRow("Encode, both files")
            << false << QStringList{"wav /w/in.wav", "mp3 /m/out.mp3"} << "Encoder.Open(/w/in.wav,/m/out.mp3)";
        QTest::newRow("Encode, nothing chosen") << false << QStringList{} << "Encoder.Open(,)";
        QTest::newRow("Encode..., both files")
            << true << QStringList{"wav /w/in.wav", "mp3 /m/out.mp3"} << "Encoder.Open(/w/in.wav,/m/out.mp3)";
        QTest::newRow("Encode..., only the WAV file")
            << true << QStringList{"wav /w/in.wav"} << "Encoder.Open(/w/in.wav,)";
    }

    void encodeSequences()
    {
        QFETCH(bool, withNote);
        QFETCH(QStringList, choices);
        QFETCH(QString, openCall);
        EncoderWindowFixture f;
        for (const QString &c : choices)
            f.choose(c);
        // Starts true so that the assertion below fails if the note's message box never ran the
        // hook; in rows without the note, the hook is not expected to run at all.
        bool labelShownDuringBox = true;
        f.factory.whileMessageShown = [&](const QString &) { labelShownDuringBox = f.form->Label2->isVisible(); };
        // Drops the dialog calls logged by choose, leaving only what the button itself causes.
        f.factory.log.clear();

        (withNote ? f.form->Command1 : f.form->Command2)->click();
        QStringList expected{openCall, "Encoder.Encode"};
        if (withNote) {
            expected.prepend(kNote);
            QVERIFY(!labelShownDuringBox); // the label comes after the message
        }
        QCOMPARE(f.calls(), expected);
        // Label2 ("Encoding... Please Wait...") is shown by Command1, after its message, and stays
        // hidden for Command2.
        QCOMPARE(f.form->Label2->isVisible(), withNote);
    }

    void listChoicesReachTheNextEncoding()
    {
        EncoderWindowFixture f;
        f.choose("wav /w/in.wav");
        f.choose("mp3 /m/out.mp3");
        f.factory.log.clear();
        clickRow(f.form->List1, 0);
        clickRow(f.form->List2, 2);
        f.form->Command2->click();
        QCOMPARE(f.calls(),
                 (QStringList{"Encoder.SampleRate=32000", "Encoder.BitRate=112000",
                              "Encoder.Open(/w/in.wav,/m/out.mp3)", "Encoder.Encode"}));
        // The list choices go to the one encoder created at load, which the following Open and
        // Encode then use.
        QCOMPARE(f.factory.encodersCreated, 1);
    }

    // The percentage is framesDone × 100 / frameCount rounded half to even: 12.5 gives 12 and 37.5
    // gives 38. It is not capped, so 10 of 8 gives 125, and a negative count stays negative: -4 of
    // 8 gives -50. The last row's product, 21474836 × 100 = 2147483600, still fits a signed 32-bit
    // int, whose maximum is 2147483647.
    void progressPercentage_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<int>("framesDone");
        QTest::addColumn<QString>("percent");
        QTest::newRow("500 of 2000") << 2000 << 500 << "25";
        QTest::newRow("1 of 8: 12.5 to even") << 8 << 1 << "12";
        QTest::newRow("3 of 8: 37.5 to even") << 8 << 3 << "38";
        QTest::newRow("5 of 8: 62.5 to even") << 8 << 5 << "62";
        QTest::newRow("7 of 8: 87.5 to even") << 8 << 7 << "88";
        QTest::newRow("10 of 8: not limited to 100") << 8 << 10 << "125";
        QTest::newRow("all done") << 2000 << 2000 << "100";
        QTest::newRow("2 of 3") << 3 << 2 << "67";
        QTest::newRow("negative report") << 8 << -4 << "-50";
        QTest::newRow("largest product") << 21474836 << 21474836 << "100";
    }

    void progressPercentage()
    {
        QFETCH(int, frameCount);
        QFETCH(int, framesDone);
        QFETCH(QString, percent);
        EncoderWindowFixture f;
        f.encoder().frameCount = frameCount;
        f.encoder().reportProgress(framesDone);
        // Text4 shows the raw frame count, while Text3 holds the percentage, " % Complete: ", and
        // then the speed figure.
        QCOMPARE(f.form->Text4->text(), QString::number(framesDone));
        QVERIFY2(f.form->Text3->text().startsWith(percent + " % Complete: "), qPrintable(f.form->Text3->text()));
        QCOMPARE(f.calls(), QStringList{"Encoder.GetFrameCount"}); // once per report
        // The cursor is left at 0 so a long Text3 shows its start.
        QCOMPARE(f.form->Text3->cursorPosition(), 0);              // the percentage stays in view
    }

    // With no frames done or a frame count of 0, Text3 is exactly "0 % Complete: ", so in all
    // three rows the speed figure is empty.
    void progressWithAZeroDivisor_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<int>("framesDone");
        QTest::newRow("no frames yet") << 2000 << 0;
        QTest::newRow("frame count 0") << 0 << 500;
        QTest::newRow("both 0") << 0 << 0;
    }

    void progressWithAZeroDivisor()
    {
        QFETCH(int, frameCount);
        QFETCH(int, framesDone);
        EncoderWindowFixture f;
        f.encoder().frameCount = frameCount;
        f.encoder().reportProgress(framesDone);
        QCOMPARE(f.form->Text4->text(), QString::number(framesDone));
        QCOMPARE(f.form->Text3->text(), QString("0 % Complete: "));
        QCOMPARE(f.calls(), QStringList{"Encoder.GetFrameCount"});
    }

    // 21474837 × 100 = 2147483700 exceeds 2147483647, so this report updates only Text4. Text3
    // keeps the "50 % Complete: ..." text from 4 of 8, and no GetFrameCount is logged, which shows
    // the size check comes before that call.
    void progressTooLargeForThe32BitProduct()
    {
        EncoderWindowFixture f;
        f.encoder().frameCount = 8;
        f.encoder().reportProgress(4);
        const QString before = f.form->Text3->text();
        f.factory.log.clear();
        f.encoder().reportProgress(21474837); // × 100 does not fit 32 bits
        QCOMPARE(f.form->Text4->text(), QString("21474837"));
        QCOMPARE(f.form->Text3->text(), before);
        QVERIFY(f.calls().isEmpty());
    }

    // The speed figure: seconds since the encoding started per second of audio
    // encoded (26 ms a frame), in the general format of the user's locale.
    void speedFigure_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("started"); // Encode pressed, taking the reference time
        QTest::addColumn<float>("reference");
        QTest::addColumn<float>("now");
        QTest::addColumn<int>("framesDone");
        QTest::addColumn<QString>("text3");
        // 500 frames × 26 ms is 13 s of audio and 113 − 100 is 13 s elapsed, giving 1. In the next
        // rows, 1000 frames are 26 s and 6.25 s elapsed gives 6.25 / 26 = 0.240384615384615. Frame
        // count 2000 makes 1000 frames 50 %.
        QTest::newRow("exactly real time") << "C" << true << 100.0f << 113.0f << 500 << "25 % Complete: 1";
        QTest::newRow("fraction, 15 digits")
            << "en_US" << true << 3600.5f << 3606.75f << 1000 << "50 % Complete: 0.240384615384615";
        QTest::newRow("decimal comma") << "de_DE" << true << 3600.5f << 3606.75f << 1000
                                       << "50 % Complete: 0,240384615384615";
        // A time of day below the reference counts as the next day: 10 + 86400 − 86390 = 20 s, and
        // 20 / 26 = 0.769230769230769.
        QTest::newRow("across midnight") << "C" << true << 86390.0f << 10.0f << 1000
                                         << "50 % Complete: 0.769230769230769";
        // One frame is 0.026 s, so 80000 s gives 3076923.0769..., shown to 15 significant digits
        // with no group separator.
        QTest::newRow("no grouping, en") << "en_US" << true << 0.0f << 80000.0f << 1
                                         << "0 % Complete: 3076923.07692308";
        QTest::newRow("no grouping, de") << "de_DE" << true << 0.0f << 80000.0f << 1
                                         << "0 % Complete: 3076923,07692308";
        QTest::newRow("no time passed") << "C" << true << 5000.0f << 5000.0f << 1000 << "50 % Complete: 0";
        QTest::newRow("before any encoding the reference is 0")
            << "C" << false << 0.0f << 13.0f << 500 << "25 % Complete: 1";
    }

    void speedFigure()
    {
        QFETCH(QString, locale);
        QFETCH(bool, started);
        QFETCH(float, reference);
        QFETCH(float, now);
        QFETCH(int, framesDone);
        QFETCH(QString, text3);
        EncoderWindowFixture f;
        QLocale::setDefault(QLocale(locale));
        // When started is set, the Encode click reads the first clock value as the reference and
        // the report reads the second; otherwise the report is the only reader, so the reference
        // stays 0.
        f.form->timeOfDay = started ? clockOf({reference, now}) : clockOf({now});
        f.encoder().frameCount = 2000;
        if (started)
            f.form->Command2->click();
        f.encoder().reportProgress(framesDone);
        QCOMPARE(f.form->Text3->text(), text3);
    }

    // First encoding: 23 − 10 = 13 s for 500 frames (13 s) gives 1. Command1 then takes 100 as a
    // new reference, and 106.5 − 100 = 6.5 s over 13 s gives 0.5, so both buttons restart the
    // clock.
    void speedReferenceIsTakenAtEachEncode()
    {
        EncoderWindowFixture f;
        f.encoder().frameCount = 2000;
        // First encoding starts at 10 s, the second ("Encode...") at 100 s.
        f.form->timeOfDay = clockOf({10.0f, 23.0f, 100.0f, 106.5f});
        f.form->Command2->click();
        f.encoder().reportProgress(500);
        QCOMPARE(f.form->Text3->text(), QString("25 % Complete: 1"));
        f.form->Command1->click();
        f.encoder().reportProgress(500);
        QCOMPARE(f.form->Text3->text(), QString("25 % Complete: 0.5"));
    }

    // No locale adds group separators, the decimal sign follows the default locale, and values
    // keep 15 significant digits: 1/3 shows 0.333333333333333, and 0.1 + 0.2, stored as
    // 0.30000000000000004, rounds to 0.3. Very large and very small values switch to an exponent
    // form, spelled as each row gives.
    void generalNumberFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << "en_US" << 42.0 << "42";
        QTest::newRow("thousands, en") << "en_US" << 1234567.5 << "1234567.5";
        QTest::newRow("thousands, de") << "de_DE" << 1234567.5 << "1234567,5";
        QTest::newRow("thousands, fr") << "fr_FR" << 1234567.5 << "1234567,5";
        QTest::newRow("thousands, en_IN") << "en_IN" << 123456789.25 << "123456789.25";
        QTest::newRow("15 significant digits") << "C" << 1.0 / 3.0 << "0.333333333333333";
        QTest::newRow("rounded to 15 digits") << "C" << 0.1 + 0.2 << "0.3";
        QTest::newRow("very large") << "C" << 1.5e20 << "1.5e+20";
        QTest::newRow("very small") << "de_DE" << 1.25e-7 << "1,25E-07";
    }

    void generalNumberFormat()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        const QString shown = Form11::generalNumber(value);
        // The locale is restored before QCOMPARE, because a failing QCOMPARE returns from the test
        // at once and would otherwise leave the locale changed.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(shown, text);
    }

    void encoderErrorsAreShown_data()
    {
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<QStringList>("calls");
        const QString message = "Cannot read \"/w/in.wav\": it is not a WAV file.";
        // An error raised during Encode is logged as a message box after the Encode call; the
        // withNote row adds the note box first.
        QTest::newRow("Encode") << false
                                << QStringList{"Encoder.Open(/w/in.wav,/m/out.mp3)", "Encoder.Encode",
                                               "MessageBox: " + message};
        QTest::newRow("Encode...") << true
                                   << QStringList{kNote, "Encoder.Open(/w/in.wav,/m/out.mp3)", "Encoder.Encode",
                                                  "MessageBox: " + message};
    }

    void encoderErrorsAreShown()
    {
        QFETCH(bool, withNote);
        QFETCH(QStringList, calls);
        EncoderWindowFixture f;
        f.choose("wav /w/in.wav");
        f.choose("mp3 /m/out.mp3");
        f.encoder().encodeError = "Cannot read \"/w/in.wav\": it is not a WAV file.";
        f.factory.log.clear();
        (withNote ? f.form->Command1 : f.form->Command2)->click();
        QCOMPARE(f.calls(), calls);

        // The window stays usable: the next choice and the next request go through.
        f.encoder().encodeError.clear();
        f.factory.log.clear();
        clickRow(f.form->List2, 3);
        f.form->Command2->click();
        QCOMPARE(f.calls(),
                 (QStringList{"Encoder.BitRate=128000", "Encoder.Open(/w/in.wav,/m/out.mp3)", "Encoder.Encode"}));
    }

    void encodingFailingLaterIsShown()
    {
        EncoderWindowFixture f;
        // A failure the encoder reports on its own, with no button pressed, is also shown as a
        // message box.
        f.encoder().reportFailure("Cannot write \"/m/out.mp3\": the disk is full.");
        QCOMPARE(f.calls(), QStringList{"MessageBox: Cannot write \"/m/out.mp3\": the disk is full."});
    }

    void unloadShowsTheChooserAndReopensFresh()
    {
        EncoderWindowFixture f;
        f.choose("wav /w/in.wav");
        f.choose("mp3 /m/out.mp3");
        clickRow(f.form->List1, 1);
        clickRow(f.form->List2, 1);
        f.form->Option3->click();
        // 10 of 100 frames make Text4 "10", the value the late report below must leave unchanged.
        f.encoder().frameCount = 100;
        f.form->Command1->click();
        f.encoder().reportProgress(10);
        QPointer<FakeEncoder> encoder = f.factory.encoder;
        QPointer<Form11> old = f.form;

        f.form->close();
        // The encoder's QPointer is already null before flushDeletes, so the encoder is deleted
        // during close and not deferred like the window.
        QVERIFY(!encoder); // released with the window, at once
        QVERIFY(!f.registry.loaded(WindowId::Form11));
        QVERIFY(old->isHidden());
        QVERIFY(f.registry.loaded(WindowId::Form10));
        QVERIFY(f.registry.loaded(WindowId::Form10)->isVisible());
        // Reports still on their way when the window unloaded change nothing.
        f.factory.log.clear();
        // Both handlers are called directly on the unloaded window; Text4 keeps "10" and nothing
        // is logged, so neither does anything once the encoder is gone.
        old->EncodeProgress(20);
        old->encoder_ErrorOccurred("late");
        QCOMPARE(old->Text4->text(), QString("10"));
        QVERIFY(f.calls().isEmpty());
        flushDeletes();
        QVERIFY(!old);

        // Form11 is no longer loaded, so show creates a new window, and with it a second encoder
        // and a new pair of file choosers.
        f.form = qobject_cast<Form11 *>(f.registry.show(WindowId::Form11));
        QVERIFY(f.form);
        QCOMPARE(f.factory.encodersCreated, 2);
        QVERIFY(f.calls().isEmpty());
        QVERIFY(f.form->Label2->isHidden());
        QCOMPARE(f.form->Label7->text(), QString("Current Position"));
        QCOMPARE(f.form->Command1->text(), QString("Encode..."));
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4})
            QVERIFY(text->text().isEmpty());
        for (QListWidget *list : {f.form->List1, f.form->List2})
            QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(!f.form->Option3->isChecked());
        // wavChooser and mp3Chooser now resolve to the new window's pair, whose file names start
        // empty.
        QVERIFY(f.wavChooser().FileName().isEmpty());
        QVERIFY(f.mp3Chooser().FileName().isEmpty());
    }
};

QTEST_MAIN(TestForm11)
#include "tst_form11.moc"
