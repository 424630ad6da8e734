// The real window components: the file chooser's filters, the marquee and the tray.
#include "desktop/filedialogchooser.h"
#include "desktop/scrollingmarquee.h"
#include "desktop/systemtray.h"

#include <QDir>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestComponents : public QObject {
    Q_OBJECT

    // Answers the next file dialog: types `name` and accepts, or cancels when empty.
    static void answerDialog(const QString &name)
    {
        QTimer::singleShot(0, [name] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            if (name.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(name);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }

private slots:
    void filterForm_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::newRow("mp3") << "MP3 Files|*.mp3|ALL Files|*.*"
                             << QStringList{"MP3 Files (*.[mM][pP]3)", "ALL Files (*)"};
        QTest::newRow("wav upper") << "WAV Files|*.WAV|ALL Files|*.*"
                                   << QStringList{"WAV Files (*.[wW][aA][vV])", "ALL Files (*)"};
        QTest::newRow("two patterns") << "Audio|*.mp3;*.wav" << QStringList{"Audio (*.[mM][pP]3 *.[wW][aA][vV])"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("odd count drops the dangling description") << "Only|*.x|Dangling"
                                                                  << QStringList{"Only (*.[xX])"};
    }

    void filterForm()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, nameFilters);
        QCOMPARE(FileDialogChooser::toNameFilters(filter), nameFilters);
    }

    void caselessPatternListsEveryCase()
    {
        QTemporaryDir dir;
        for (const char *name : {"song.wav", "LOUD.WAV", "mixed.Wav", "other.mp3"})
            QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
        const QString pattern = FileDialogChooser::toNameFilters("WAV Files|*.WAV").first().section('(', 1).chopped(1);
        QStringList listed = QDir(dir.path()).entryList({pattern}, QDir::Files, QDir::Name);
        QCOMPARE(listed, (QStringList{"LOUD.WAV", "mixed.Wav", "song.wav"}));
    }

    void chooserKeepsPathOnCancel()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("first.mp3");
        QFile(first).open(QIODevice::WriteOnly);
        FileDialogChooser chooser;
        chooser.setFilter("MP3 Files|*.mp3|ALL Files|*.*");
        QVERIFY(chooser.FileName().isEmpty());

        answerDialog("");
        chooser.ShowOpen();
        QVERIFY(chooser.FileName().isEmpty());

        answerDialog(first);
        chooser.ShowOpen();
        QCOMPARE(chooser.FileName(), first);

        answerDialog("");
        chooser.ShowOpen();
        QCOMPARE(chooser.FileName(), first);

        // A name that does not exist yet may be typed: the dialog also chooses files to write.
        const QString fresh = dir.filePath("new output.wav");
        answerDialog(fresh);
        chooser.ShowOpen();
        QCOMPARE(chooser.FileName(), fresh);
    }

    void marqueeScrollsPlainText()
    {
        ScrollingMarquee marquee;
        marquee.resize(89, 17);
        marquee.setMarqueeText("<b>x</b> & more");
        QCOMPARE(marquee.MarqueeText(), QString("<b>x</b> & more"));
        QCOMPARE(marquee.interval(), 20);
        marquee.show();
        const int start = marquee.offset();
        QTRY_VERIFY_WITH_TIMEOUT(marquee.offset() < start - 2, 2000);
        // Hidden, it stands still.
        marquee.hide();
        const int stopped = marquee.offset();
        QTest::qWait(100);
        QCOMPARE(marquee.offset(), stopped);
    }

    void marqueeWrapsAround()
    {
        ScrollingMarquee marquee;
        marquee.resize(20, 17);
        marquee.setInterval(1);
        marquee.setMarqueeText("ab");
        marquee.show();
        int lowest = marquee.offset();
        QTRY_VERIFY_WITH_TIMEOUT((lowest = std::min(lowest, marquee.offset()), marquee.offset() == 20 && lowest < 0), 5000);
    }

    void trayWithoutANotificationArea()
    {
        SystemTray tray;
        // Under the offscreen platform there is no notification area; the control stays usable.
        QVERIFY(!tray.isAvailable());
        tray.setTrayIcon(QIcon());
        tray.setTrayTip("MP3 Vantor32");
        tray.setTrayAction(0);
        tray.setTrayAction(2);
    }
};

QTEST_MAIN(TestComponents)
#include "tst_components.moc"
