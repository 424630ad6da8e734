// The conversion chooser: its design and its return to the main window.
#include "conversion/form10.h"
#include "conversion/form11.h"
#include "conversion/form5.h"
#include "support/windowfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// The main window with the chooser opened from its "View Options" picture.
struct ChooserFixture : MainWindowFixture {
    // Clicking the main window's picture once in the constructor means every test built on this
    // fixture starts with a Form10 already loaded in the registry.
    ChooserFixture() { form->Image9_Click(); }
    // Looks the chooser up again on each call, so a test can compare it with a pointer kept
    // earlier and tell whether the same window came back or a fresh one was created.
    Form10 *chooser() const { return registry.loadedAs<Form10>(WindowId::Form10); }
};

} // namespace

class TestForm10 : public QObject {
    Q_OBJECT

private slots:
    // Uses a plain WindowFixture, so the chooser is shown straight from the registry with no main
    // window behind it.
    void design()
    {
        WindowFixture f;
        auto *form = f.show<Form10>(WindowId::Form10);
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QString("Audio Conversion Selection..."));
        QCOMPARE(form->size(), QSize(520, 213));
        // Both flag checks test single bits, so any other flags the window carries do not affect
        // them.
        QVERIFY(form->windowFlags() & Qt::Tool);
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QCOMPARE(form->Frame1->title(), QString("Audio Conversion Utilities,,,"));
        QCOMPARE(form->Label1->text(),
                 QString("MP3 Vantor32 1.231 offers two types of audio encoders.   The WAV file converter offers a "
                         "WAV compression utility so that you can make your own MP3 files.  The MP3 file converter "
                         "is a MP3 decompression utility so that you can decode MP3's to a WAV format, which would "
                         "allow you to add them to an audio CD if you have the proper equipment.  Please select "
                         "which utility you wish to use."));
        QCOMPARE(form->Label2->text(), QString("MP3 Vantor32's Audio Conversion Utilities!"));
        QCOMPARE(form->Command1->text(), QString("MP3-to-WAV"));
        QCOMPARE(form->Command2->text(), QString("WAV-to-MP3"));
        QCOMPARE(form->Label1->geometry(), QRect(8, 8, 505, 113));
        QCOMPARE(form->Frame1->geometry(), QRect(8, 128, 321, 65));
        QCOMPARE(form->Command1->geometry(), QRect(16, 24, 121, 33));
        QCOMPARE(form->Command2->geometry(), QRect(176, 24, 121, 33));
        QCOMPARE(form->Label2->geometry(), QRect(336, 128, 177, 81));
        QCOMPARE(form->Line1->geometry(), QRect(8, 119, 505, 3));
        QCOMPARE(form->Line3->geometry(), QRect(152, 24, 1, 33));
        // Only the step from Command1 to Command2 is checked, and Command1 holds the focus at
        // first; closingTheChooserLeavesAConverterOpen expects the same focus on a chooser created
        // later.
        QCOMPARE(nextTabStop(form->Command1), static_cast<QWidget *>(form->Command2));
        QCOMPARE(form->focusWidget(), static_cast<QWidget *>(form->Command1));
    }

    void unloadShowsTheMainWindowStillMinimised()
    {
        MainWindowFixture f;
        Form1 *main = f.form;
        // Image9 opens the chooser and Image3 then hides the main window, which the next check
        // confirms before the chooser is closed.
        main->Image9_Click();
        main->Image3_Click();
        QVERIFY(!main->isVisible());
        f.registry.loaded(WindowId::Form10)->close();
        // Runs the deferred deletions, so the registry checks below see the chooser after its
        // unload has finished.
        flushDeletes();
        QVERIFY(!f.registry.loaded(WindowId::Form10));
        QVERIFY(main->isVisible());
        // Closing the chooser makes the main window visible again, but it stays minimised rather
        // than restored.
        QVERIFY(main->windowState() & Qt::WindowMinimized);
    }

    void buttonsOpenTheirWindow_data()
    {
        // True picks Command1 (MP3-to-WAV, expected to load Form5); false picks Command2
        // (WAV-to-MP3, expected to load Form11).
        QTest::addColumn<bool>("mp3ToWav");
        QTest::newRow("MP3-to-WAV") << true;
        QTest::newRow("WAV-to-MP3") << false;
    }

    void buttonsOpenTheirWindow()
    {
        QFETCH(bool, mp3ToWav);
        ChooserFixture f;
        // A QPointer becomes null if the chooser is deleted, so the check below fails instead of
        // touching a dangling pointer.
        QPointer<Form10> chooser = f.chooser();
        QTest::mouseClick(mp3ToWav ? chooser->Command1 : chooser->Command2, Qt::LeftButton);
        const WindowId opened = mp3ToWav ? WindowId::Form5 : WindowId::Form11;
        const WindowId other = mp3ToWav ? WindowId::Form11 : WindowId::Form5;
        QVERIFY(chooser);
        QVERIFY(chooser->isHidden());
        QCOMPARE(f.registry.loaded(WindowId::Form10), chooser.data()); // hidden, still loaded
        QVERIFY(f.registry.loaded(opened) && f.registry.loaded(opened)->isVisible());
        // Only the chosen converter is loaded, and the main window stays shown beside it.
        QVERIFY(!f.registry.loaded(other));
        QVERIFY(f.form->isVisible());

        // Closing the converter brings the same chooser back.
        f.registry.loaded(opened)->close();
        flushDeletes();
        QVERIFY(!f.registry.loaded(opened));
        // After the converter unloads, the registry holds the very object that was hidden, not a
        // new chooser.
        QCOMPARE(f.chooser(), chooser.data());
        QVERIFY(chooser->isVisible());
    }

    // The converter is loaded when its button is pressed again: the same window
    // comes back with its state, and its Load does not run again.
    void reopeningALoadedConverterKeepsItsState()
    {
        ChooserFixture f;
        f.chooser()->Command1->click();
        auto *converter = f.registry.loadedAs<Form5>(WindowId::Form5);
        // Queues the answer on the newest file chooser, which Command6's dialog consumes; the
        // Text2 check later shows that Form5 kept this path.
        f.factory.choosers.last()->answers << QString("/w/out.wav");
        converter->Command6->click();
        QCOMPARE(converter->Command1->text(), QString("Decode Now"));
        // Engines created so far, kept to show that the second click creates none.
        const int engines = f.factory.enginesCreated;

        f.form->Image9_Click(); // the hidden chooser comes back while the converter is open
        QVERIFY(f.chooser()->isVisible());
        // Cleared so that the empty-log check below sees only what the second Command1 click
        // causes.
        f.factory.log.clear();
        f.chooser()->Command1->click();
        QCOMPARE(f.registry.loadedAs<Form5>(WindowId::Form5), converter);
        QVERIFY(converter->isVisible());
        QCOMPARE(converter->Text2->text(), QString("/w/out.wav"));
        QCOMPARE(converter->Command1->text(), QString("Decode Now"));
        QCOMPARE(f.factory.enginesCreated, engines);
        QVERIFY(f.factory.log.calls.isEmpty()); // no Load: the engine is not hidden again
        QVERIFY(f.chooser()->isHidden());
    }

    void closingTheChooserLeavesAConverterOpen()
    {
        ChooserFixture f;
        f.chooser()->Command2->click();
        auto *encoderWindow = f.registry.loadedAs<Form11>(WindowId::Form11);
        // The encoder button hid the chooser, so it is shown again here before it is closed.
        f.form->Image9_Click();
        QPointer<Form10> first = f.chooser();
        first->close();
        flushDeletes();
        // Closing the visible chooser deletes it, whereas pressing a converter button only hides
        // it.
        QVERIFY(!first);
        QVERIFY(!f.registry.loaded(WindowId::Form10));
        QCOMPARE(f.registry.loadedAs<Form11>(WindowId::Form11), encoderWindow);
        QVERIFY(encoderWindow->isVisible());

        // Closing the encoder window later creates a fresh chooser and shows it.
        encoderWindow->close();
        flushDeletes();
        // Unloading the encoder window loads a new chooser when none is loaded, and its focus
        // starts on Command1 as in the design.
        QVERIFY(f.chooser());
        QVERIFY(f.chooser()->isVisible());
        QCOMPARE(f.chooser()->focusWidget(), static_cast<QWidget *>(f.chooser()->Command1));
    }

    void chooserShownAgainBehindAConverterStillWorks()
    {
        ChooserFixture f;
        QPointer<Form10> chooser = f.chooser();
        chooser->Command1->click();
        QVERIFY(chooser->isHidden());
        f.form->Image9_Click();
        QCOMPARE(f.chooser(), chooser.data());
        QVERIFY(chooser->isVisible());

        // With Form5 already open, Command2 loads Form11 as well, and both converters stay visible
        // at once.
        chooser->Command2->click();
        QVERIFY(chooser->isHidden());
        QVERIFY(f.registry.loaded(WindowId::Form5)->isVisible());
        QVERIFY(f.registry.loaded(WindowId::Form11)->isVisible());
        // Showing the chooser directly rather than through Image9 still lets Command1 bring Form5
        // back and hide the chooser.
        chooser->setVisible(true);
        chooser->Command1->click();
        QVERIFY(chooser->isHidden());
        QVERIFY(f.registry.loaded(WindowId::Form5)->isVisible());
    }
};

QTEST_MAIN(TestForm10)
#include "tst_form10.moc"
