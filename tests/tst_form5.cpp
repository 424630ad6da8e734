// The MP3-to-WAV converter against fake components: its design, the caption
// rule, the decode sequence with its message box, position reports, errors,
// and unloading back to the chooser.
#include "conversion/form5.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// The exact log entry the fake factory records for the note the form shows during every decode.
// The sequence, error and message-box tests compare logs against it, so any change to the form's
// wording must be made here as well.
const QString kNote = "MessageBox: When Current Position Equals Total Time, the Conversion is complete.";

// Constructing the fixture shows a new Form5 through the window fixture. Each test therefore
// starts from a freshly loaded converter with its own fake engine and choosers.
struct ConverterFixture : WindowFixture {
    Form5 *form = nullptr;

    ConverterFixture() { form = show<Form5>(WindowId::Form5); }

    FakeEngine &engine() { return *factory.engine; }
    // The MP3 chooser is taken as the second-to-last fake the factory made, and the WAV chooser as
    // the last. This holds only while the form creates exactly these two choosers, MP3 first. With
    // fewer than two in the list, at() is out of range.
    FakeFileChooser &mp3Chooser() { return *factory.choosers.at(factory.choosers.size() - 2); }
    FakeFileChooser &wavChooser() { return *factory.choosers.last(); }
};

// One file choice: "mp3 PATH" or "wav PATH" confirms PATH, "mp3 -" or "wav -" cancels.
void choose(ConverterFixture &f, const QString &action)
{
    // section(' ', 1) with no end index returns everything after the first space. A path with
    // spaces therefore stays whole: "mp3 /a b.mp3" gives "/a b.mp3".
    const QString path = action.section(' ', 1);
    // The answer is queued on the fake before the button is clicked, so the chooser already holds
    // it when the form opens the dialog. Here "-" becomes an empty optional, which stands for a
    // cancelled dialog.
    const std::optional<QString> answer = path == "-" ? std::nullopt : std::optional<QString>(path);
    // Any action not starting with "mp3" is treated as a WAV choice.
    if (action.startsWith("mp3")) {
        f.mp3Chooser().answers << answer;
        f.form->Command5->click();
    } else {
        f.wavChooser().answers << answer;
        f.form->Command6->click();
    }
}

} // namespace

// Each private slot is a test, and a slot named X_data supplies the rows for slot X. Every test,
// and every data row, builds its own fixture, so no state is carried between them.
class TestForm5 : public QObject {
    Q_OBJECT

private slots:
    void windowDesign()
    {
        ConverterFixture f;
        QCOMPARE(f.form->windowTitle(), QString("Audio Format Converter"));
        QCOMPARE(f.form->size(), QSize(462, 183));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
        const Qt::WindowFlags flags = f.form->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog); // a dialog frame, kept out of the taskbar
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(f.form->isVisible());
    }

    // Places are given in twips and converted with fromTwips before comparison. A change to the
    // conversion moves every expected rectangle at once.
    void controlPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::newRow("Label1") << "Label1" << QRect(240, 120, 4215, 255);
        QTest::newRow("Label6") << "Label6" << QRect(4560, 120, 1935, 735);
        QTest::newRow("Label2") << "Label2" << QRect(480, 480, 1575, 495);
        QTest::newRow("Label5") << "Label5" << QRect(3240, 720, 1215, 255);
        QTest::newRow("Label3") << "Label3" << QRect(5640, 840, 855, 255);
        QTest::newRow("Command5") << "Command5" << QRect(240, 1080, 1815, 375);
        QTest::newRow("Text1") << "Text1" << QRect(2160, 1080, 3255, 375);
        QTest::newRow("Text4") << "Text4" << QRect(5640, 1080, 975, 375);
        QTest::newRow("Command6") << "Command6" << QRect(240, 1560, 1815, 375);
        QTest::newRow("Text2") << "Text2" << QRect(2160, 1560, 3255, 375);
        QTest::newRow("Text3") << "Text3" << QRect(5640, 1560, 975, 375);
        QTest::newRow("Label4") << "Label4" << QRect(5640, 2040, 1215, 255);
        QTest::newRow("Command2") << "Command2" << QRect(240, 2160, 1815, 375);
        QTest::newRow("Command1") << "Command1" << QRect(2520, 2160, 1215, 375);
        QTest::newRow("Command3") << "Command3" << QRect(4080, 2160, 1215, 375);
        // One-pixel vertical lines: x, top, 1 pixel, length (inclusive of both ends).
        QTest::newRow("Line3") << "Line3" << QRect(5520, 1080, 15, 375);
        QTest::newRow("Line4") << "Line4" << QRect(6720, 1080, 15, 375);
        QTest::newRow("Line1") << "Line1" << QRect(5520, 1560, 15, 375);
        QTest::newRow("Line2") << "Line2" << QRect(6720, 1560, 15, 375);
    }

    void controlPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        ConverterFixture f;
        // verifyPlace finds the child by its object name, so renaming a control in the form breaks
        // its row.
        verifyPlace(f.form, name, fromTwips(twips));
    }

    void designTextsAndLooks()
    {
        ConverterFixture f;
        const QList<std::pair<QString, QString>> texts = {
            {"Label1", "Convert MP3 Files to WAV files:"},
            {"Label6", "MPEG Layer-3 Audio Converter"},
            {"Label2", "Decoding... Please Wait..."},
            {"Label5", "File Names:"},
            {"Label3", "Total Time"},
            {"Label4", "Current Position"},
            {"Command5", "Select MP3 File"},
            {"Command6", "Select Output WAV"},
            {"Command2", "Future Add-on"},
            {"Command3", "Exit Decoder"},
        };
        for (const auto &[name, text] : texts) {
            const QWidget *w = f.form->findChild<QWidget *>(name);
            QVERIFY2(w, qPrintable(name));
            // The list holds only labels and buttons, because any widget that is not a QLabel is
            // read through a QPushButton cast.
            const QString shown = qobject_cast<const QLabel *>(w) ? qobject_cast<const QLabel *>(w)->text()
                                                                  : qobject_cast<const QPushButton *>(w)->text();
            QCOMPARE(shown, text);
        }
        QVERIFY(f.form->Label1->font().bold());
        QCOMPARE(f.form->Label1->font().pixelSize(), 16);
        QCOMPARE(f.form->Label6->font().family(), QString("Times New Roman"));
        QVERIFY(f.form->Label6->font().bold());
        QVERIFY(f.form->Label6->wordWrap());
        QCOMPARE(f.form->Label6->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
        QCOMPARE(f.form->Label2->palette().color(QPalette::WindowText), QColor(0xFF, 0xFF, 0x00));
        QVERIFY(f.form->Label2->font().bold() && f.form->Label2->font().italic());
        QVERIFY(f.form->Label5->font().bold());
        QCOMPARE(f.form->Label1->textFormat(), Qt::PlainText);
        // All four fields are read-only and take no focus. As a result, only buttons appear in the
        // tab order that focusOrder checks.
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4}) {
            QVERIFY(text->isReadOnly());
            QCOMPARE(text->focusPolicy(), Qt::NoFocus);
        }
    }

    void loadStartsFromTheDesignState()
    {
        ConverterFixture f;
        // Loading makes exactly one engine call, hiding it. Any further call made during load
        // would show up here.
        QCOMPARE(f.calls(), QStringList{"Mp3Play1.Visible=false"});
        QVERIFY(!f.engine().isVisible());
        QVERIFY(f.form->Label2->isHidden());
        QCOMPARE(f.form->Command1->text(), QString("No File Loaded"));
        // Command1 is enabled before any file is chosen, so a decode can start with empty fields,
        // as the "nothing chosen" row shows.
        QVERIFY(f.form->Command1->isEnabled());
        QVERIFY(!f.form->Command2->isEnabled());
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4})
            QVERIFY(text->text().isEmpty());
        QVERIFY(f.mp3Chooser().FileName().isEmpty());
        QVERIFY(f.wavChooser().FileName().isEmpty());
    }

    void focusOrder()
    {
        ConverterFixture f;
        QCOMPARE(f.form->focusWidget(), static_cast<QWidget *>(f.form->Command3));
        const QList<QWidget *> order = {f.form->Command3, f.form->Command5, f.form->Command6, f.form->Command1};
        // The modulo closes the cycle: for i = 3, (3 + 1) % 4 = 0, so the tab stop after Command1
        // must be Command3 again. Command2 is not in the cycle.
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(nextTabStop(order[i]), order[(i + 1) % order.size()]);
    }

    // The rows pin down the caption rule: Command1 reads "Decode Now" once a WAV path is set and
    // "No File Loaded" otherwise, whatever the MP3 choice. A cancelled dialog keeps the earlier
    // path, and a later choice replaces it.
    void fileChoicesAndCaption_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("captions"); // after each action
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::newRow("only the MP3 file")
            << QStringList{"mp3 /m/a.mp3"} << QStringList{"No File Loaded"} // clang-format off
                                           << "/m/a.mp3" << "";
                                                                            // clang-format on
        QTest::newRow("only the WAV file") << QStringList{"wav /w/a.wav"} << QStringList{"Decode Now"} << ""
                                           << "/w/a.wav";
        QTest::newRow("WAV first, then MP3") << QStringList{"wav /w/a.wav", "mp3 /m/a.mp3"} // clang-format off
                                             << QStringList{"Decode Now", "Decode Now"} << "/m/a.mp3" << "/w/a.wav";
                                                                                            // clang-format on
        QTest::newRow("MP3 then cancelled MP3 keeps the path")
            << QStringList{"mp3 /m/a.mp3", "mp3 -"} << QStringList{"No File Loaded", "No File Loaded"} << "/m/a.mp3"
            << "";
        QTest::newRow("first WAV dialog cancelled") << QStringList{"wav -"} << QStringList{"No File Loaded"} << ""
                                                    << "";
        // clang-format off
        QTest::newRow("WAV then cancelled WAV keeps the path")
            << QStringList{"wav /w/a.wav", "wav -"} << QStringList{"Decode Now", "Decode Now"} << "" << "/w/a.wav";
        // clang-format on
        QTest::newRow("second choice replaces the first")
            << QStringList{"mp3 /m/a.mp3", "mp3 /m/b.mp3", "wav /w/a.wav", "wav /w/b.wav"}
            << QStringList{"No File Loaded", "No File Loaded", "Decode Now", "Decode Now"} << "/m/b.mp3"
            << "/w/b.wav";
    }

    void fileChoicesAndCaption()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, captions);
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        ConverterFixture f;
        // Clearing the log drops the load-time "Visible=false" entry, so only calls made by the
        // choices are compared.
        f.factory.log.clear();
        QStringList expectedCalls;
        for (int i = 0; i < actions.size(); ++i) {
            choose(f, actions[i]);
            QCOMPARE(f.form->Command1->text(), captions[i]);
            // Each choice, cancelled or not, logs the filter assignment followed by ShowOpen. The
            // filter is therefore set before every showing, not only the first.
            expectedCalls << (actions[i].startsWith("mp3")
                                  ? QStringList{"CommonDialog1.Filter=MP3 Files|*.mp3|ALL Files|*.*",
                                                "CommonDialog1.ShowOpen"}
                                  : QStringList{"CommonDialog2.Filter=WAV Files|*.WAV|ALL Files|*.*",
                                                "CommonDialog2.ShowOpen"});
        }
        QCOMPARE(f.form->Text1->text(), text1);
        QCOMPARE(f.form->Text2->text(), text2);
        QCOMPARE(f.calls(), expectedCalls);
    }

    void longPathShowsFromItsBeginning()
    {
        ConverterFixture f;
        // The path contains spaces and is far wider than Text1, so it also tests that choose keeps
        // the whole path.
        const QString path = "/home/someone/Music/" + QString("very long folder name/").repeated(8) + "song.mp3";
        choose(f, "mp3 " + path);
        QCOMPARE(f.form->Text1->text(), path);
        // A cursor at 0 means the field shows the beginning of the path rather than its end.
        QCOMPARE(f.form->Text1->cursorPosition(), 0);
    }

    // OpenFile receives the raw texts of both fields, empty ones included: with nothing chosen it
    // is logged as "OpenFile(,)". A count of 123456 is above 65535 and must reach Text4 unchanged.
    void decodeSequence_data()
    {
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<QString>("openCall");
        QTest::newRow("both files") << QStringList{"mp3 /m/in.mp3", "wav /w/out.wav"} << 2000
                                    << "Mp3Play1.OpenFile(/m/in.mp3,/w/out.wav)";
        QTest::newRow("nothing chosen") << QStringList{} << 0 << "Mp3Play1.OpenFile(,)";
        QTest::newRow("only the output") << QStringList{"wav /w/out.wav"} << 0 << "Mp3Play1.OpenFile(,/w/out.wav)";
        QTest::newRow("a frame count past 16 bits")
            << QStringList{"mp3 /m/in.mp3", "wav /w/out.wav"} << 123456 << "Mp3Play1.OpenFile(/m/in.mp3,/w/out.wav)";
    }

    void decodeSequence()
    {
        QFETCH(QStringList, choices);
        QFETCH(int, frameCount);
        QFETCH(QString, openCall);
        ConverterFixture f;
        for (const QString &c : choices)
            choose(f, c);
        f.engine().frameCount = frameCount;
        bool labelShownDuringBox = false;
        QString totalDuringBox;
        // The hook runs while the note is open. It records the state at that moment, proving that
        // Label2 is shown and Text4 is filled before the box appears.
        f.factory.whileMessageShown = [&](const QString &) {
            labelShownDuringBox = f.form->Label2->isVisible();
            totalDuringBox = f.form->Text4->text();
        };
        f.factory.log.clear();

        f.form->Command1->click();
        // The order matters: the file is opened and the frame count read before the note, and Play
        // is called only after the note returns.
        QCOMPARE(f.calls(), (QStringList{openCall, "Mp3Play1.FrameCount", kNote, "Mp3Play1.Play"}));
        QVERIFY(labelShownDuringBox);
        QCOMPARE(totalDuringBox, QString::number(frameCount));
        QVERIFY(f.form->Label2->isVisible());

        // Pressing it again runs the whole sequence again on the same engine.
        f.factory.log.clear();
        f.form->Command1->click();
        QCOMPARE(f.calls(), (QStringList{openCall, "Mp3Play1.FrameCount", kNote, "Mp3Play1.Play"}));
        // A single engine was created, at load, so pressing the button again reuses it rather than
        // building a new one.
        QCOMPARE(f.factory.enginesCreated, 1);
    }

    // Text3 shows the plain decimal form of the reported frame: no thousands grouping, a sign kept
    // for negatives, and the full int range.
    void positionReports_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("plain") << 1234 << "1234";
        QTest::newRow("past 16 bits, no grouping") << 1234567 << "1234567";
        QTest::newRow("negative") << -5 << "-5";
        QTest::newRow("largest") << 2147483647 << "2147483647";
    }

    void positionReports()
    {
        QFETCH(int, frame);
        QFETCH(QString, shown);
        ConverterFixture f;
        // The fake's report reaches the form's handler before reportPosition returns, so Text3 can
        // be checked at once.
        f.engine().reportPosition(frame);
        QCOMPARE(f.form->Text3->text(), shown);
        // An empty Text4 shows that a position report never writes the total.
        QCOMPARE(f.form->Text4->text(), QString()); // the total is not touched
    }

    // Text3 is empty until a report arrives. The "7" seen inside the hook therefore proves that a
    // report arriving while the note is open updates the field immediately.
    void positionReportsWhileTheMessageIsShown()
    {
        ConverterFixture f;
        QStringList seen;
        f.factory.whileMessageShown = [&](const QString &) {
            f.engine().reportPosition(7);
            seen << f.form->Text3->text();
        };
        f.form->Command1->click();
        QCOMPARE(seen, QStringList{"7"});
    }

    void engineErrorsAreShown_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("calls");
        // A failing Play happens after the note, so the log holds the note first and then the
        // error box showing the failure text.
        QTest::newRow("Play") << "Play"
                              << QStringList{"Mp3Play1.OpenFile(,)", "Mp3Play1.FrameCount", kNote,
                                             "Mp3Play1.Play failed", "MessageBox: Play failed"};
        // A failing FrameCount ends the sequence early: there is no note and no Play, only the
        // error box.
        QTest::newRow("FrameCount") << "FrameCount"
                                    << QStringList{"Mp3Play1.OpenFile(,)", "Mp3Play1.FrameCount failed",
                                                   "MessageBox: FrameCount failed"};
    }

    void engineErrorsAreShown()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, calls);
        ConverterFixture f;
        // failing holds the names of the engine methods the fake should fail.
        f.engine().failing << failing;
        f.factory.log.clear();
        f.form->Command1->click();
        QCOMPARE(f.calls(), calls);
        // Label2 stays visible after a failure; nothing hides it again.
        QVERIFY(f.form->Label2->isVisible());

        // The window stays usable.
        choose(f, "wav /w/out.wav");
        QCOMPARE(f.form->Command1->text(), QString("Decode Now"));
        f.engine().reportPosition(3);
        QCOMPARE(f.form->Text3->text(), QString("3"));
    }

    void engineReportsAnErrorLater()
    {
        ConverterFixture f;
        f.factory.log.clear();
        // An error the engine raises outside any button press is shown as a message box with its
        // text unchanged, quotes included.
        f.engine().reportError("Cannot write \"/w/out.wav\": the disk is full.");
        QCOMPARE(f.calls(), QStringList{"MessageBox: Cannot write \"/w/out.wav\": the disk is full."});
    }

    void unloadShowsTheChooserAndReopensFresh_data()
    {
        QTest::addColumn<bool>("byExitButton");
        QTest::newRow("Exit Decoder") << true;
        QTest::newRow("close box") << false;
    }

    // The Exit button and the close box must unload in the same way. Both rows first build up
    // paths, a total and a position, so the reopened form can show that none of them survive.
    void unloadShowsTheChooserAndReopensFresh()
    {
        QFETCH(bool, byExitButton);
        ConverterFixture f;
        choose(f, "mp3 /m/in.mp3");
        choose(f, "wav /w/out.wav");
        f.engine().frameCount = 99;
        f.form->Command1->click();
        f.engine().reportPosition(42);
        QPointer<FakeEngine> engine = f.factory.engine;
        QPointer<Form5> old = f.form;

        if (byExitButton)
            f.form->Command3->click();
        else
            f.form->close();
        // The engine is destroyed during the close itself, before any event processing, whereas
        // the form object lingers until deferred deletes are flushed.
        QVERIFY(!engine); // the engine went with the window at once
        QVERIFY(!f.registry.loaded(WindowId::Form5));
        QVERIFY(old->isHidden());
        // Unloading the converter loads and shows the chooser window.
        QVERIFY(f.registry.loaded(WindowId::Form10));
        QVERIFY(f.registry.loaded(WindowId::Form10)->isVisible());
        // A report already on its way when the window unloaded changes nothing.
        old->Mp3Play1_ErrorOccurred("late");
        QVERIFY(!f.calls().contains("MessageBox: late"));
        // Deferred deletions are processed here. Only after this is the old form gone and its
        // QPointer null.
        flushDeletes();
        QVERIFY(!old);

        f.factory.log.clear();
        // Reshowing goes through the registry, which builds a new form and a second engine. Every
        // check below repeats the load-time state, so nothing from before the unload is carried
        // over.
        f.form = qobject_cast<Form5 *>(f.registry.show(WindowId::Form5));
        QVERIFY(f.form);
        QCOMPARE(f.factory.enginesCreated, 2);
        QCOMPARE(f.calls(), QStringList{"Mp3Play1.Visible=false"});
        QVERIFY(f.form->Label2->isHidden());
        QCOMPARE(f.form->Command1->text(), QString("No File Loaded"));
        for (QLineEdit *text : {f.form->Text1, f.form->Text2, f.form->Text3, f.form->Text4})
            QVERIFY(text->text().isEmpty());
        QVERIFY(f.mp3Chooser().FileName().isEmpty());
        QVERIFY(f.wavChooser().FileName().isEmpty());
    }

    void futureAddOnDoesNothing()
    {
        ConverterFixture f;
        f.factory.log.clear();
        // A real mouse click on the disabled Command2 produces no engine, dialog or message call.
        QTest::mouseClick(f.form->Command2, Qt::LeftButton);
        QVERIFY(f.calls().isEmpty());
    }
};

// QTEST_MAIN supplies main(), which runs every private slot in turn. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestForm5)
#include "tst_form5.moc"
