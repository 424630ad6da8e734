// The conversion chooser: its design and its return to the main window.
#include "app/windowregistry.h"
#include "app/windows.h"
#include "conversion/form10.h"
#include "fakes/fakes.h"
#include "player/form1.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestForm10 : public QObject {
    Q_OBJECT

private slots:
    void design()
    {
        FakeFactory factory;
        WindowRegistry registry(factory);
        registerWindows(registry);
        auto *form = qobject_cast<Form10 *>(registry.show(WindowId::Form10));
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QString("Audio Conversion Selection..."));
        QCOMPARE(form->size(), QSize(520, 213));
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
        QWidget *next = form->Command1->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QCOMPARE(next, static_cast<QWidget *>(form->Command2));
        QCOMPARE(form->focusWidget(), static_cast<QWidget *>(form->Command1));
    }

    void unloadShowsTheMainWindowStillMinimised()
    {
        FakeFactory factory;
        WindowRegistry registry(factory);
        registerWindows(registry);
        auto *main = qobject_cast<Form1 *>(registry.show(WindowId::Form1));
        main->Image9_Click();
        main->Image3_Click();
        QVERIFY(!main->isVisible());
        registry.loaded(WindowId::Form10)->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!registry.loaded(WindowId::Form10));
        QVERIFY(main->isVisible());
        QVERIFY(main->windowState() & Qt::WindowMinimized);
    }
};

QTEST_MAIN(TestForm10)
#include "tst_form10.moc"
