// The main window against fake components: start-up, the tray, closing, the
// route to the chooser, track loading, transport and volume, and its layout.
#include "player/picturecontrol.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using Answers = QList<std::optional<QString>>;
// Each entry is the file dialog's answer for one load, with std::nullopt for a cancelled dialog;
// declaring the metatype lets the list be a QTest data column.
Q_DECLARE_METATYPE(Answers)

class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    void loadSetsUpTrayAndHidesEngine()
    {
        MainWindowFixture f;
        // Start-up must log exactly these three calls, in this order, among those named under sys1
        // and Mp3Play1: the tray icon, its tip, and the hidden engine control.
        QCOMPARE(f.factory.log.only({"sys1.", "Mp3Play1."}),
                 (QStringList{"sys1.TrayIcon=icon", "sys1.TrayTip=MP3 Vantor32", "Mp3Play1.Visible=false"}));
        QVERIFY(f.form->isVisible());
        QCOMPARE(f.form->windowTitle(), QString("MP3 Vantor32 1.231"));
        QCOMPARE(f.form->size(), QSize(304, 129));
        // QApplication::focusWidget() reports a widget only while its window is active, so the
        // form's own focus widget is accepted too when the test window is not active.
        QCOMPARE(QApplication::focusWidget() == f.form->Command1 || f.form->focusWidget() == f.form->Command1, true);
    }

    void startingDisplay()
    {
        MainWindowFixture f;
        QCOMPARE(f.form->Label10->text(), QString("0000"));
        QVERIFY(f.form->Label2->text().isEmpty());
        QVERIFY(f.form->Label4->text().isEmpty());
        QVERIFY(f.form->Label9->text().isEmpty());
        QVERIFY(f.form->Image12->isHidden());
        QCOMPARE(f.form->HScroll1->value(), 75);
        QCOMPARE(f.form->VScroll1->value(), 75);
        // Only the start of the marquee is compared, so whatever follows the version text may
        // vary.
        QVERIFY(f.factory.marquee->MarqueeText().startsWith("Mp3 Vantor32 1.231  "));
    }

    // Image3 minimises into the tray: the form is minimised and hidden, and the tray is told
    // action 0.
    void minimiseToTrayAndBack()
    {
        MainWindowFixture f;
        f.factory.log.clear();
        f.form->Image3_Click();
        QVERIFY(f.form->windowState() & Qt::WindowMinimized);
        QVERIFY(!f.form->isVisible());
        // Calls are not cleared inside the loop below, so the final list holds the hiding action
        // followed by one restore per notification.
        QCOMPARE(f.calls(), QStringList{"sys1.TrayAction=0"});

        // Every notification restores, also when the window is already visible.
        for (int i = 0; i < 2; ++i) {
            f.factory.tray->notify();
            QVERIFY(f.form->isVisible());
            QVERIFY(f.form->windowState() & Qt::WindowMinimized);
        }
        QCOMPARE(f.calls(), (QStringList{"sys1.TrayAction=0", "sys1.TrayAction=2", "sys1.TrayAction=2"}));
    }

    // With no tray to bring it back, a minimised window must stay visible rather than be hidden.
    void minimiseWithoutATrayKeepsTheWindowReachable()
    {
        MainWindowFixture f;
        f.factory.tray->available = false;
        f.form->Image3_Click();
        QVERIFY(f.form->windowState() & Qt::WindowMinimized);
        QVERIFY(f.form->isVisible());
    }

    void closeEndsTheProgram_data()
    {
        QTest::addColumn<bool>("inTray");
        QTest::addColumn<bool>("byTheSystem");
        QTest::newRow("close picture") << false << false;
        QTest::newRow("system close") << false << true;
        QTest::newRow("system close while in the tray") << true << true;
    }

    // The chooser is loaded first, so the test also proves that ending the program unloads it.
    // Every close path must log one tray removal (action 2) and emit programEnded exactly once.
    void closeEndsTheProgram()
    {
        QFETCH(bool, inTray);
        QFETCH(bool, byTheSystem);
        MainWindowFixture f;
        QSignalSpy ended(&f.registry, &WindowRegistry::programEnded);
        f.form->Image9_Click();
        QVERIFY(f.registry.loaded(WindowId::Form10));
        if (inTray)
            f.form->Image3_Click();
        f.factory.log.clear();
        if (byTheSystem)
            f.form->close();
        else
            f.form->Image4_Click();
        QCOMPARE(f.calls(), QStringList{"sys1.TrayAction=2"});
        QCOMPARE(ended.count(), 1);
        flushDeletes();
        QVERIFY(!f.registry.loaded(WindowId::Form1));
        QVERIFY(!f.registry.loaded(WindowId::Form10));
    }

    void optionsShowsTheChooserAndChangesNothingElse()
    {
        MainWindowFixture f;
        f.factory.log.clear();
        f.form->Image9_Click();
        Form *chooser = f.registry.loaded(WindowId::Form10);
        QVERIFY(chooser && chooser->isVisible());
        // Having no parent widget, the chooser is a top-level window of its own rather than part
        // of the main form.
        QVERIFY(!chooser->parentWidget());
        QVERIFY(f.form->isVisible());
        QVERIFY(f.calls().isEmpty());
    }

    // The chooser is opened and the main form then sent to the tray, so the chooser's close
    // happens while the form is hidden.
    void closingTheChooserWhileInTheTray()
    {
        MainWindowFixture f;
        f.form->Image9_Click();
        f.form->Image3_Click();
        f.factory.log.clear();
        f.registry.loaded(WindowId::Form10)->close();
        QVERIFY(f.form->isVisible());
        QVERIFY(f.form->windowState() & Qt::WindowMinimized);
        // The tray icon stays until the next notification.
        QVERIFY(f.calls().isEmpty());
        // The tray is left at action 0, the hiding action logged by Image3, since closing the
        // chooser sends no tray call.
        QCOMPARE(f.factory.tray->action, 0);
    }

    // Places are in form coordinates, and some lie outside the 304 by 129 window: Command1 starts
    // at y 152 and VScroll1 at y 216, so neither can be clicked, only reached by the keyboard.
    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Image3") << "Image3" << QRect(272, 0, 21, 17);
        QTest::newRow("Image4") << "Image4" << QRect(288, 0, 17, 17);
        QTest::newRow("Label2") << "Label2" << QRect(88, 24, 25, 17);
        QTest::newRow("Image11") << "Image11" << QRect(128, 24, 28, 20);
        QTest::newRow("Image10") << "Image10" << QRect(216, 24, 20, 20);
        QTest::newRow("Label10") << "Label10" << QRect(32, 32, 57, 17);
        QTest::newRow("Label9") << "Label9" << QRect(168, 32, 41, 17);
        QTest::newRow("Label4") << "Label4" << QRect(240, 32, 41, 17);
        QTest::newRow("HZmar") << "HZmar" << QRect(128, 48, 89, 17);
        QTest::newRow("Line1") << "Line1" << QRect(221, 48, 7, 17);
        QTest::newRow("Image12") << "Image12" << QRect(48, 56, 70, 20);
        QTest::newRow("Image13") << "Image13" << QRect(136, 56, 65, 20);
        QTest::newRow("HScroll1") << "HScroll1" << QRect(200, 64, 97, 9);
        QTest::newRow("Image1") << "Image1" << QRect(24, 96, 17, 17);
        QTest::newRow("Image2") << "Image2" << QRect(40, 96, 17, 17);
        QTest::newRow("Image5") << "Image5" << QRect(56, 96, 21, 17);
        QTest::newRow("Image6") << "Image6" << QRect(80, 96, 17, 17);
        QTest::newRow("Image7") << "Image7" << QRect(104, 96, 17, 17);
        QTest::newRow("Image8") << "Image8" << QRect(160, 104, 28, 17);
        QTest::newRow("Image9") << "Image9" << QRect(200, 96, 69, 29);
        QTest::newRow("Command1") << "Command1" << QRect(16, 152, 73, 17);
        QTest::newRow("VScroll1") << "VScroll1" << QRect(184, 216, 17, 73);
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        MainWindowFixture f;
        verifyPlace(f.form, name, rect);
    }

    void tooltipsAndAccessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tip");
        // clang-format off
        QTest::newRow("Image3") << "Image3" << "Minimize MP3 Vantor32";
        QTest::newRow("Image4") << "Image4" << "Close MP3 Vantor32";
        QTest::newRow("Image1") << "Image1" << "Play";
        QTest::newRow("Image2") << "Image2" << "Stop";
        QTest::newRow("Image5") << "Image5" << "Rewind";
        QTest::newRow("Image6") << "Image6" << "Fast Forward";
        QTest::newRow("Image7") << "Image7" << "Pause/Unpause";
        QTest::newRow("Image8") << "Image8" << "Load MP3";
        QTest::newRow("Image9") << "Image9" << "View Options";
        // clang-format on
    }

    void tooltipsAndAccessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, tip);
        MainWindowFixture f;
        // Rows name objects, and findChild matches on objectName, so each control's objectName
        // must equal the name in its row.
        auto *control = f.form->findChild<PictureControl *>(name);
        QVERIFY(control);
        // The tooltip and the accessible name must carry the same text, so a screen reader
        // announces what a mouse user sees.
        QCOMPARE(control->toolTip(), tip);
        QCOMPARE(control->accessibleName(), tip);
    }

    void keyboardReachesTheOutOfViewControls()
    {
        MainWindowFixture f;
        f.form->activateWindow();
        f.form->Command1->setFocus();
        // Space presses the out-of-view load button right after start-up.
        f.chooser().answers = {QString("/music/a.mp3")};
        QTest::keyClick(f.form->Command1, Qt::Key_Space);
        QVERIFY(f.calls().contains("Mp3Play1.OpenFile(/music/a.mp3,)"));
        // Tab order: Command1, VScroll1, HScroll1.
        QCOMPARE(nextTabStop(f.form->Command1), static_cast<QWidget *>(f.form->VScroll1));
        QCOMPARE(nextTabStop(f.form->VScroll1), static_cast<QWidget *>(f.form->HScroll1));
        QCOMPARE(f.form->VScroll1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        // Enter presses it too.
        f.factory.log.clear();
        // Only the leading Stop is checked, because a load starts by stopping the engine.
        QTest::keyClick(f.form->Command1, Qt::Key_Return);
        QVERIFY(f.calls().contains("Mp3Play1.Stop"));
    }

    // --- loading a track ---

    void loadSequences_data()
    {
        QTest::addColumn<bool>("viaImage8");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("lastLoad");

        // Even a cancelled dialog runs the whole Image8 load: the engine is opened with an empty
        // path, the tag is read, and the marquee is built as textA, " - ", textB, " - ", then "
        // (Mp3 Vantor32 1.231) ". Empty texts give " -  -  (Mp3 Vantor32 1.231) ".
        const QStringList image8First = {"Mp3Play1.Stop",
                                         "CommonDialog1.Filter=MP3 Files|*.mp3|ALL Files|*.*",
                                         "CommonDialog1.ShowOpen",
                                         "sys1.TrayTip=MP3 Vantor32 - ",
                                         "Mp3Play1.OpenFile(,)",
                                         "mp3nFo.TagFileName=",
                                         "mp3nFo.ReadTag",
                                         "mp3nFo.TagTextB",
                                         "mp3nFo.TagTextA",
                                         "HZmar.MarqueeText= -  -  (Mp3 Vantor32 1.231) ",
                                         "Mp3Play1.SampleFrequency",
                                         "Mp3Play1.Bitrate"};
        QTest::newRow("Image8, first dialog cancelled") << true << Answers{std::nullopt} << image8First;

        // The chosen-file sequence is derived from the cancelled one by putting the path into the
        // tray tip, the open call and the tag file name, and the tag texts into the marquee.
        QStringList chosen = image8First;
        chosen.replaceInStrings("TrayTip=MP3 Vantor32 - ", "TrayTip=MP3 Vantor32 - /m/a.mp3");
        chosen.replaceInStrings("OpenFile(,)", "OpenFile(/m/a.mp3,)");
        chosen.replaceInStrings("TagFileName=", "TagFileName=/m/a.mp3");
        chosen.replaceInStrings(" -  -  (", "Artist - Title -  (");
        QTest::newRow("Image8, a file") << true << Answers{QString("/m/a.mp3")} << chosen;
        // The second dialog is cancelled, yet the last load is identical to the first, so a cancel
        // reopens /m/a.mp3 and shows its tag again.
        QTest::newRow("Image8, cancel after a load reloads the earlier track")
            << true << Answers{QString("/m/a.mp3"), std::nullopt} << chosen;

        // A Command1 load stops after OpenFile: it reads no tag and asks for neither the sample
        // frequency nor the bitrate, which is why it leaves the display alone.
        const QStringList command1 = {"Mp3Play1.Stop", "CommonDialog1.Filter=MP3 Files|*.mp3|ALL Files|*.*",
                                      "CommonDialog1.ShowOpen", "sys1.TrayTip=MP3 Vantor32 - /m/b.mp3",
                                      "Mp3Play1.OpenFile(/m/b.mp3,)"};
        QTest::newRow("Command1, a file") << false << Answers{QString("/m/b.mp3")} << command1;
        QStringList command1Cancel = command1;
        command1Cancel.replaceInStrings("/m/b.mp3", "");
        QTest::newRow("Command1, first dialog cancelled") << false << Answers{std::nullopt} << command1Cancel;
    }

    void loadSequences()
    {
        QFETCH(bool, viaImage8);
        QFETCH(Answers, answers);
        QFETCH(QStringList, lastLoad);
        MainWindowFixture f;
        // Tag texts are set only when the first dialog picks a file; the all-cancelled rows expect
        // empty texts in the marquee.
        if (answers.first()) {
            f.factory.tagReader->textA = "Artist";
            f.factory.tagReader->textB = "Title";
        }
        f.chooser().answers = answers;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            // The log is cleared before each click, so only the last load's calls are compared
            // with lastLoad.
            f.factory.log.clear();
            viaImage8 ? f.form->Image8_Click() : f.form->Command1_Click();
        }
        QCOMPARE(f.calls(), lastLoad);
    }

    void image8LoadShowsValuesAndHidesPlaying()
    {
        MainWindowFixture f;
        // Odd values such as a negative bitrate show that the labels print the engine's numbers
        // unchecked: Label4 takes the sample frequency and Label9 the bitrate.
        f.engine().sampleFrequency = 22;
        f.engine().bitrate = -5;
        f.form->Image1_Click();
        QVERIFY(f.form->Image12->isVisibleTo(f.form));
        f.chooser().answers = {QString("/m/a.mp3")};
        f.factory.tagReader->textA = "A - B";
        f.factory.tagReader->textB = "<b>x</b> ";
        // A load through Image8 hides the Playing indicator (Image12) that Image1 showed.
        f.form->Image8_Click();
        QVERIFY(f.form->Image12->isHidden());
        QCOMPARE(f.form->Label4->text(), QString("22"));
        QCOMPARE(f.form->Label9->text(), QString("-5"));
        // Tag texts are used exactly as read.
        QCOMPARE(f.factory.marquee->MarqueeText(), QString("A - B - <b>x</b>  -  (Mp3 Vantor32 1.231) "));
        for (PictureControl *p : {f.form->Image1, f.form->Image2, f.form->Image5, f.form->Image6, f.form->Image7})
            QVERIFY(p->isVisibleTo(f.form));
    }

    void command1LoadAfterPlayingKeepsTheDisplay()
    {
        MainWindowFixture f;
        f.chooser().answers = {QString("/m/a.mp3"), QString("/m/b.mp3")};
        f.factory.tagReader->textA = "A";
        f.factory.tagReader->textB = "B";
        f.form->Image8_Click();
        // Playing fills Label4 and Label9 with 44 and 128; the Command1 load that follows must
        // change neither, nor the indicator or marquee.
        f.form->Image1_Click();
        f.engine().reportPosition(500);
        const QString marquee = f.factory.marquee->MarqueeText();
        f.form->Command1_Click();
        QVERIFY(f.form->Image12->isVisibleTo(f.form));
        QCOMPARE(f.factory.marquee->MarqueeText(), marquee);
        QCOMPARE(f.form->Label4->text(), QString("44"));
        QCOMPARE(f.form->Label9->text(), QString("128"));
        // A load leaves the position label alone.
        QCOMPARE(f.form->Label10->text(), QString("500"));
        // The tray tip is the one value a Command1 load does update, to the newly chosen path.
        QCOMPARE(f.factory.tray->tip, QString("MP3 Vantor32 - /m/b.mp3"));
    }

    // --- transport ---

    void transport_data()
    {
        QTest::addColumn<QString>("routine");
        // Reported positions go through the fake engine's report, so Label10 holds that number as
        // text; the rewind and forward targets are derived from it.
        QTest::addColumn<QString>("position"); // Label10 before the click; empty: untouched "0000"
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("expected");

        // clang-format off
        QTest::newRow("play") << "play" << "" << QStringList{}
                              << QStringList{"Mp3Play1.Play", "Mp3Play1.SampleFrequency", "Mp3Play1.Bitrate"};
        QTest::newRow("play failing carries on") << "play" << "" << QStringList{"Play"}
                                                 << QStringList{"Mp3Play1.Play failed", "Mp3Play1.SampleFrequency",
                                                                "Mp3Play1.Bitrate"};
        QTest::newRow("stop") << "stop" << "" << QStringList{} << QStringList{"Mp3Play1.Stop"};
        QTest::newRow("stop failing") << "stop" << "" << QStringList{"Stop"} << QStringList{"Mp3Play1.Stop failed"};
        QTest::newRow("pause") << "pause" << "" << QStringList{} << QStringList{"Mp3Play1.Pause"};
        // The target is Label10's value minus 128 for rewind and plus 100 for forward; the
        // untouched "0000" counts as 0, giving -128 and 100.
        QTest::newRow("rewind from 0000") << "rewind" << "" << QStringList{} << QStringList{"Mp3Play1.Seek(-128)"};
        QTest::newRow("forward from 0000") << "forward" << "" << QStringList{} << QStringList{"Mp3Play1.Seek(100)"};
        QTest::newRow("rewind at 100") << "rewind" << "100" << QStringList{} << QStringList{"Mp3Play1.Seek(-28)"};
        // 2147483547 + 100 is exactly 2147483647, the largest 32-bit value, so it is sent as it
        // stands; "unclamped" means no limit from the track length is applied.
        QTest::newRow("forward near the end unclamped")
            << "forward" << "2147483547" << QStringList{} << QStringList{"Mp3Play1.Seek(2147483647)"};
        // 2147483548 + 100 is 2147483648, which does not fit in 32 bits, so no Seek is made at
        // all. Likewise -2147483521 - 128 is -2147483649, one below the lowest 32-bit value.
        QTest::newRow("forward past 32 bits skips") << "forward" << "2147483548" << QStringList{} << QStringList{};
        QTest::newRow("rewind below 32 bits skips") << "rewind" << "-2147483521" << QStringList{} << QStringList{};
        QTest::newRow("rewind at the lowest target") << "rewind" << "-2147483520" << QStringList{}
                                                     << QStringList{"Mp3Play1.Seek(-2147483648)"};
        // A failing Seek logs only its failure; nothing else follows it.
        QTest::newRow("seek failing is skipped") << "forward" << "5" << QStringList{"Seek"}
                                                 << QStringList{"Mp3Play1.Seek failed"};
        // clang-format on
    }

    void transport()
    {
        QFETCH(QString, routine);
        QFETCH(QString, position);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, expected);
        MainWindowFixture f;
        if (!position.isEmpty())
            f.engine().reportPosition(position.toInt());
        // Each name in failing makes that fake engine method fail, which the log records as
        // "<name> failed".
        for (const QString &m : failing)
            f.engine().failing.insert(m);
        f.factory.log.clear();
        if (routine == "play")
            f.form->Image1_Click();
        else if (routine == "stop")
            f.form->Image2_Click();
        else if (routine == "pause")
            f.form->Image7_Click();
        else if (routine == "rewind")
            f.form->Image5_Click();
        else if (routine == "forward")
            f.form->Image6_Click();
        QCOMPARE(f.calls(), expected);
    }

    void seekTargetFromTheCaption_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("not a number skips") << "abc" << QStringList{};
        QTest::newRow("empty skips") << "" << QStringList{};
        // The caption is rounded half to even before 100 is added: 28.5 becomes 28, giving
        // Seek(128); 29.5 becomes 30, giving Seek(130).
        QTest::newRow("fraction rounds ties to even") << "28.5" << QStringList{"Mp3Play1.Seek(128)"};
        QTest::newRow("fraction rounds ties to even, odd") << "29.5" << QStringList{"Mp3Play1.Seek(130)"};
    }

    void seekTargetFromTheCaption()
    {
        QFETCH(QString, caption);
        QFETCH(QStringList, expected);
        MainWindowFixture f;
        // The caption is set directly rather than through a position report, so text that is not a
        // number can be tried.
        f.form->Label10->setText(caption);
        f.factory.log.clear();
        f.form->Image6_Click();
        QCOMPARE(f.calls(), expected);
    }

    void playAndStopDisplay()
    {
        MainWindowFixture f;
        // With Bitrate failing, Play still updates Label4 to 44 but leaves Label9 at its old text.
        f.engine().failing = {"Bitrate"};
        f.form->Label9->setText("old");
        f.form->Image1_Click();
        QVERIFY(f.form->Image12->isVisibleTo(f.form));
        QCOMPARE(f.form->Label4->text(), QString("44"));
        QCOMPARE(f.form->Label9->text(), QString("old"));

        // A failing Play leaves "Playing..." shown; Pause twice keeps it.
        f.engine().failing = {"Play"};
        f.form->Image1_Click();
        f.form->Image7_Click();
        f.form->Image7_Click();
        QVERIFY(f.form->Image12->isVisibleTo(f.form));

        // Stop fails here, yet the display is still reset: the indicator is hidden and both rate
        // labels are cleared, while Label10 keeps the last reported position.
        f.engine().failing = {"Stop"};
        f.engine().reportPosition(77);
        f.form->Image2_Click();
        QVERIFY(f.form->Image12->isHidden());
        QVERIFY(f.form->Label4->text().isEmpty());
        QVERIFY(f.form->Label9->text().isEmpty());
        QCOMPARE(f.form->Label10->text(), QString("77"));
    }

    void positionReports()
    {
        MainWindowFixture f;
        // Positions are shown as plain decimals with no padding (unlike the starting "0000"),
        // including negative values and the 32-bit maximum.
        for (auto [frame, text] : {std::pair{0, "0"}, {42, "42"}, {-3, "-3"}, {2147483647, "2147483647"}}) {
            f.engine().reportPosition(frame);
            QCOMPARE(f.form->Label10->text(), QString(text));
        }
    }

    // --- volume ---

    void volumeBars()
    {
        MainWindowFixture f;
        f.factory.log.clear();
        // Dragging HScroll1 sends one change, on release.
        f.form->HScroll1->setSliderDown(true);
        f.form->HScroll1->setSliderPosition(50);
        f.form->HScroll1->setSliderPosition(40);
        QVERIFY(f.calls().isEmpty());
        f.form->HScroll1->setSliderDown(false);
        // VScroll1 one step down, by the keyboard.
        f.form->VScroll1->setFocus();
        // Both bars start at 75, and VScroll1's value grows downward, so Down raises it to 76.
        // Both channels get the same level, and HScroll1 keeps its own 40.
        QTest::keyClick(f.form->VScroll1, Qt::Key_Down);
        QCOMPARE(f.calls(), (QStringList{"Mp3Play1.SetVolume(40,40)", "Mp3Play1.SetVolume(76,76)"}));
        QCOMPARE(f.form->Label2->text(), QString("76"));
        QCOMPARE(f.form->HScroll1->value(), 40);

        // Page steps: 10 on HScroll1, 20 on VScroll1.
        f.factory.log.clear();
        // Page steps: VScroll1 goes from 76 to 96 (step 20), then HScroll1 from 40 to 50 (step
        // 10).
        QTest::keyClick(f.form->VScroll1, Qt::Key_PageDown);
        f.form->HScroll1->setFocus();
        QTest::keyClick(f.form->HScroll1, Qt::Key_PageDown);
        QCOMPARE(f.calls(), (QStringList{"Mp3Play1.SetVolume(96,96)", "Mp3Play1.SetVolume(50,50)"}));
    }

    // Every key moves a bar in its own direction from 75: one small change of 1
    // for an arrow, one large change (10 on HScroll1, 20 on VScroll1) for a page
    // key, to either end for Home and End. VScroll1's value grows downward.
    void volumeBarKeys_data()
    {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("level");
        // Each key carries its expected level for either bar; PageUp differs (65 against 55)
        // because the two bars have different page steps.
        const struct {
            const char *name;
            int key;
            int hLevel, vLevel;
        } keys[] = {
            {"Left", Qt::Key_Left, 74, 74}, {"Right", Qt::Key_Right, 76, 76},   {"Up", Qt::Key_Up, 74, 74},
            {"Down", Qt::Key_Down, 76, 76}, {"PageUp", Qt::Key_PageUp, 65, 55}, {"PageDown", Qt::Key_PageDown, 85, 95},
            {"Home", Qt::Key_Home, 0, 0},   {"End", Qt::Key_End, 100, 100},
        };
        // Each key becomes two rows, one per bar, so every bar is checked against every key.
        for (const auto &k : keys) {
            QTest::addRow("HScroll1 %s", k.name) << "HScroll1" << k.key << k.hLevel;
            QTest::addRow("VScroll1 %s", k.name) << "VScroll1" << k.key << k.vLevel;
        }
    }

    void volumeBarKeys()
    {
        QFETCH(QString, bar);
        QFETCH(int, key);
        QFETCH(int, level);
        // Each row builds a fresh fixture, so the bar starts from 75 and the log holds only this
        // key's effect.
        MainWindowFixture f;
        f.factory.log.clear();
        auto *scrollBar = f.form->findChild<QScrollBar *>(bar);
        QVERIFY(scrollBar);
        scrollBar->setFocus();
        // The key is stored as an int in its column and cast back to Qt::Key for keyClick.
        QTest::keyClick(scrollBar, Qt::Key(key));
        QCOMPARE(scrollBar->value(), level);
        // A single key press must give exactly one SetVolume, with the same level on both
        // channels.
        QCOMPARE(f.calls(), QStringList{QString("Mp3Play1.SetVolume(%1,%1)").arg(level)});
        QCOMPARE(f.form->Label2->text(), QString::number(level));
    }

    void failingSetVolumeStillShowsTheLevel()
    {
        MainWindowFixture f;
        f.engine().failing = {"SetVolume"};
        // One single step raises HScroll1 from 75 to 76; Label2 must show 76 even though SetVolume
        // fails, and the failure must be the last call logged.
        f.form->HScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(f.form->Label2->text(), QString("76"));
        QCOMPARE(f.calls().last(), QString("Mp3Play1.SetVolume failed"));
    }
};

// QTEST_MAIN is used here, not the GUI-less variant, because the tests build and show widgets,
// which need a QApplication.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
