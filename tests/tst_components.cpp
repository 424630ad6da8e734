// The real window components: the file chooser's filters, the marquee and the tray.
#include "desktop/filedialogchooser.h"
#include "desktop/scrollingmarquee.h"
#include "desktop/systemtray.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QSystemTrayIcon>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestComponents : public QObject {
    Q_OBJECT

    static QStringList listedNames(QListView *view)
    {
        QStringList names;
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            names << model->index(row, 0, view->rootIndex()).data().toString();
        names.sort();
        return names;
    }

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
        QTest::newRow("mp3") << "MP3 Files|*.mp3|ALL Files|*.*" << QStringList{"MP3 Files (*.mp3)", "ALL Files (*.*)"};
        QTest::newRow("wav upper") << "WAV Files|*.WAV|ALL Files|*.*"
                                   << QStringList{"WAV Files (*.WAV)", "ALL Files (*.*)"};
        QTest::newRow("two patterns") << "Audio|*.mp3;*.wav" << QStringList{"Audio (*.mp3 *.wav)"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("odd count drops the dangling description") << "Only|*.x|Dangling" << QStringList{"Only (*.x)"};
    }

    void filterForm()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, nameFilters);
        QCOMPARE(FileDialogChooser::toNameFilters(filter), nameFilters);
    }

    // What the open dialog lists under each entry of its filter, the first one
    // as it opens and the others as the user picks them from the list of types.
    void dialogListsEveryCase_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<QStringList>>("listed");
        const QStringList all{"LOUD.WAV", "Mixed.Mp3", "folder", "no extension", "song.wav", "tune.mp3"};
        QTest::newRow("mp3") << "MP3 Files|*.mp3|ALL Files|*.*" << QStringList{"MP3 Files (*.mp3)", "ALL Files (*.*)"}
                             << QList<QStringList>{{"Mixed.Mp3", "folder", "tune.mp3"}, all};
        QTest::newRow("wav upper") << "WAV Files|*.WAV|ALL Files|*.*"
                                   << QStringList{"WAV Files (*.WAV)", "ALL Files (*.*)"}
                                   << QList<QStringList>{{"LOUD.WAV", "folder", "song.wav"}, all};
    }

    void dialogListsEveryCase()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, entries);
        QFETCH(QList<QStringList>, listed);
        QTemporaryDir dir;
        for (const char *name : {"song.wav", "LOUD.WAV", "tune.mp3", "Mixed.Mp3", "no extension"})
            QVERIFY(QFile(dir.filePath(name)).open(QIODevice::WriteOnly));
        QVERIFY(QDir(dir.path()).mkdir("folder"));

        FileDialogChooser chooser;
        chooser.setFilter(filter);
        QList<QStringList> seen;
        QStringList shownEntries;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shownEntries = dialog->nameFilters();
            dialog->setDirectory(dir.path());
            auto *view = dialog->findChild<QListView *>("listView");
            auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
            QVERIFY(view && types);
            for (int entry = 0; entry < types->count(); ++entry) {
                if (entry > 0) {
                    types->setFocus();
                    QTest::keyClick(types, Qt::Key_Down);
                    QCOMPARE(types->currentIndex(), entry);
                }
                QStringList names;
                QTRY_VERIFY((names = listedNames(view)).contains("folder"));
                QTest::qWait(50); // the model fills the folder in batches
                seen << listedNames(view);
            }
            dialog->reject();
        });
        chooser.ShowOpen();
        QCOMPARE(shownEntries, entries);
        QCOMPARE(seen, listed);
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

    // The marquee as it appears on the screen.
    static QImage shot(ScrollingMarquee &marquee)
    {
        return marquee.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The whole text line drawn in one piece, as a plain label would draw it.
    static QImage wholeLine(const ScrollingMarquee &marquee, const QString &text)
    {
        const int w = QFontMetrics(marquee.font()).horizontalAdvance(text);
        QImage line(w, marquee.height(), QImage::Format_RGB32);
        line.fill(Qt::black);
        QPainter p(&line);
        p.setFont(marquee.font());
        p.setPen(QColor(0xFF, 0xFF, 0x00));
        p.drawText(QRect(0, 0, w, marquee.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        return line;
    }

    // What the box shows with the text's first pixel at `offset`.
    static QImage windowOnto(const QImage &line, int offset, QSize box)
    {
        QImage view(box, QImage::Format_RGB32);
        view.fill(Qt::black);
        QPainter(&view).drawImage(offset, 0, line);
        return view;
    }

    static bool hasTextPixels(const QImage &image)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(0, 0, 0))
                    return true;
        return false;
    }

    void marqueeScrollsOnePixelPerStep()
    {
        ScrollingMarquee marquee;
        marquee.resize(89, 17);
        QCOMPARE(marquee.interval(), 20);
        const QString text = "<b>x</b> & more";
        marquee.setMarqueeText(text);
        QCOMPARE(marquee.MarqueeText(), text);
        const QImage line = wholeLine(marquee, text);
        QVERIFY(hasTextPixels(line));

        // It enters at the right edge; each step moves it one pixel, shown as
        // plain text exactly as a whole line would be drawn.
        QCOMPARE(marquee.offset(), 89);
        QVERIFY(!hasTextPixels(shot(marquee)));
        for (int steps : {1, 10, 30, 50}) {
            marquee.advance(steps);
            QCOMPARE(shot(marquee), windowOnto(line, marquee.offset(), marquee.size()));
        }
        QCOMPARE(marquee.offset(), 89 - 91);
    }

    void marqueeStartsOverAtTheRightEdge()
    {
        ScrollingMarquee marquee;
        marquee.resize(20, 17);
        marquee.setMarqueeText("ab");
        const int textWidth = QFontMetrics(marquee.font()).horizontalAdvance("ab");
        marquee.advance(5);
        const QImage firstRound = shot(marquee);
        QVERIFY(hasTextPixels(firstRound));
        // Its last pixel column leaves at the left edge...
        marquee.advance(20 - 5 + textWidth);
        QCOMPARE(marquee.offset(), -textWidth);
        QVERIFY(!hasTextPixels(shot(marquee)));
        // ...and the next step starts it over at the right edge.
        marquee.advance(1);
        QCOMPARE(marquee.offset(), 20);
        marquee.advance(5);
        QCOMPARE(shot(marquee), firstRound);
    }

    void marqueeScrollsOnlyWhileItCanBeSeen()
    {
        QWidget window;
        window.resize(120, 40);
        auto *marquee = new ScrollingMarquee(&window);
        marquee->setGeometry(10, 10, 89, 17);
        marquee->setMarqueeText("scrolling");
        QVERIFY(!marquee->isScrolling());
        window.show();
        QVERIFY(marquee->isScrolling());
        const int start = marquee->offset();
        QTRY_VERIFY_WITH_TIMEOUT(marquee->offset() < start - 2, 5000);

        // Hidden (as in the tray) and minimised, it stands still.
        window.hide();
        QVERIFY(!marquee->isScrolling());
        int still = marquee->offset();
        QTest::qWait(100);
        QCOMPARE(marquee->offset(), still);
        window.show();
        QVERIFY(marquee->isScrolling());
        window.setWindowState(Qt::WindowMinimized);
        QVERIFY(!marquee->isScrolling());
        still = marquee->offset();
        QTest::qWait(100);
        QCOMPARE(marquee->offset(), still);

        // Shown again, it resumes from where it stood.
        window.setWindowState(Qt::WindowNoState);
        QVERIFY(marquee->isScrolling());
        QTRY_VERIFY_WITH_TIMEOUT(marquee->offset() < still, 5000);
    }

    void marqueeLongTextJoinsSeamlessly()
    {
        // A long text is drawn a stretch at a time; across the joins it shows
        // exactly what the whole line drawn at once shows.
        ScrollingMarquee marquee;
        marquee.resize(89, 17);
        QString text;
        for (int i = 0; text.size() < 900; ++i)
            text += QStringLiteral("Track %1 - Ärtist & <Band> ").arg(i);
        marquee.setMarqueeText(text);
        const QImage line = wholeLine(marquee, text);
        QVERIFY(line.width() > 1000);
        for (int moved = 0; moved < 89 + line.width(); moved += 7) {
            marquee.advance(7);
            QCOMPARE(shot(marquee), windowOnto(line, marquee.offset(), marquee.size()));
        }
    }

    void marqueeHugeTextKeepsASmallPicture()
    {
        ScrollingMarquee marquee;
        marquee.resize(89, 17);
        const QString start = QStringLiteral("Title ");
        const QString huge = start + QString(2'000'000, QLatin1Char('x'));
        marquee.setMarqueeText(huge);
        QCOMPARE(marquee.MarqueeText().size(), huge.size());
        marquee.advance(300);
        const QImage seen = shot(marquee);
        QVERIFY(hasTextPixels(seen));
        // The kept picture covers a stretch the size of the box, whatever the text's length.
        QVERIFY2(
            marquee.stripSize().width() <= 4 * 89 && marquee.stripSize().height() <= 17,
            qPrintable(QString("strip %1 x %2").arg(marquee.stripSize().width()).arg(marquee.stripSize().height())));
        // It shows what the text's beginning shows.
        const QString head = huge.left(200);
        QCOMPARE(seen, windowOnto(wholeLine(marquee, head), marquee.offset(), marquee.size()));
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

    // Each action on the icon is reported once, after the toolkit is done with
    // the event that carried it: a routine that hides the icon (destroying its
    // window) then runs outside that event's handling.
    void trayNotifiesAfterTheEvent_data()
    {
        QTest::addColumn<QList<int>>("reasons"); // -1: one turn of the wheel
        using R = QSystemTrayIcon;
        QTest::newRow("left button") << QList<int>{R::Trigger};
        QTest::newRow("right button") << QList<int>{R::Context};
        QTest::newRow("middle button") << QList<int>{R::MiddleClick};
        QTest::newRow("double click") << QList<int>{R::Trigger, R::DoubleClick};
        QTest::newRow("wheel") << QList<int>{-1};
    }

    void trayNotifiesAfterTheEvent()
    {
        QFETCH(QList<int>, reasons);
        SystemTray tray;
        QSystemTrayIcon *icon = &tray.icon();
        int notified = 0;
        connect(&tray, &TrayControl::TrayNotify, &tray, [&] {
            ++notified;
            tray.setTrayAction(2);
        });
        for (int reason : reasons) {
            if (reason < 0) {
                QWheelEvent wheel(QPointF(4, 4), QPointF(4, 4), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(icon, &wheel);
            } else {
                emit icon->activated(QSystemTrayIcon::ActivationReason(reason));
            }
        }
        QCOMPARE(notified, 0);
        QTRY_COMPARE(notified, 1);
        QTest::qWait(20);
        QCOMPARE(notified, 1);
    }

    // The tip is shown as the notification area shows a tooltip: rich text
    // when it looks like markup. A path reads as it is written, on one line.
    void trayTipIsPlainText_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::newRow("plain") << "MP3 Vantor32";
        QTest::newRow("markup in the name") << "MP3 Vantor32 - /m/<b>bold<b> song.mp3";
        QTest::newRow("ampersand and entity") << "MP3 Vantor32 - /m/Tom & Jerry &amp; co.mp3";
        QTest::newRow("runs of blanks") << "MP3 Vantor32 - /m/two  blanks   three.mp3";
        QTest::newRow("a long path") << "MP3 Vantor32 - /" + QString("folder name/").repeated(12) + "<i>x</i>.mp3";
    }

    void trayTipIsPlainText()
    {
        QFETCH(QString, tip);
        SystemTray tray;
        tray.setTrayTip(tip);
        QSystemTrayIcon *icon = &tray.icon();
        const QString shown = icon->toolTip();
        QTextDocument document;
        if (Qt::mightBeRichText(shown))
            document.setHtml(shown);
        else
            document.setPlainText(shown);
        QCOMPARE(document.toPlainText(), tip);
        // No bold or italic run; as rich text, no line breaks even in a narrow tooltip.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().font().bold() && !it.fragment().charFormat().font().italic());
        if (Qt::mightBeRichText(shown)) {
            document.setTextWidth(100);
            const qreal height = document.documentLayout()->documentSize().height();
            QVERIFY2(height < 2 * QFontMetrics(document.defaultFont()).height(), qPrintable(QString::number(height)));
        }
    }
};

QTEST_MAIN(TestComponents)
#include "tst_components.moc"
