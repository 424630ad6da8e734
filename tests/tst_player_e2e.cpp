// The main window with the real engine, tag reader and marquee, playing a track
// made at test time through SDL's disk driver: what the window shows follows
// what is heard, and the volume bar changes the level of what is written.
#include "components/marquee.h"
#include "player/picturecontrol.h"
#include "support/scriptedfactory.h"
#include "support/testaudio.h"
#include "support/windowfixture.h"

#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

int label(QLabel *l)
{
    return l->text().toInt();
}

// True when a file of that name is mapped into this process.
bool mapped(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + name);
}

} // namespace

class TestPlayerEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString diskFile;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        diskFile = dir.filePath("played.raw");
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", diskFile.toLocal8Bit());
    }

    void playATrack()
    {
        const QString track = dir.filePath("tone track.mp3");
        QVERIFY(testaudio::encodeSineMp3(track, 44100, 2, 20.0, 128, false, true, 0.5).ok);

        BasicWindowFixture<ScriptedFactory> f;
        auto *form = f.show<Form1>(WindowId::Form1);
        QVERIFY(form);
        // At rest the player holds none of the codec libraries: the audio
        // module comes with the first file.
        QVERIFY(!mapped("vantor_audio.so"));

        f.factory.choosers.first()->answers = {track};
        form->Image8_Click();
        QVERIFY(mapped("vantor_audio.so"));
        QCOMPARE(form->Label4->text(), QString("44"));
        QCOMPARE(form->Label9->text(), QString("128"));
        // No tag: the title falls back to the file name.
        QCOMPARE(form->HZmar->MarqueeText(), QString(" - tone track -  (Mp3 Vantor32 1.231) "));

        form->Image1_Click();
        QVERIFY(form->Image12->isVisibleTo(form));
        QTRY_VERIFY_WITH_TIMEOUT(label(form->Label10) > 40, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fileSize(diskFile) > 44100 * 4, 10000);

        // Fast Forward moves the position on by about 100 frames.
        const int before = label(form->Label10);
        form->Image6_Click();
        QTRY_VERIFY_WITH_TIMEOUT(label(form->Label10) >= before + 100, 5000);
        QVERIFY(label(form->Label10) < before + 100 + 60);

        // The level of what is written follows the volume bar: measure a stretch
        // at the starting level 75, then at 25.
        auto levelOfNext = [&](double seconds) {
            const qint64 from = fileSize(diskFile) / 4;
            const qint64 frames = qint64(seconds * 44100);
            [&] { QTRY_VERIFY_WITH_TIMEOUT(fileSize(diskFile) / 4 > from + frames, 10000); }();
            const std::vector<int16_t> all = testaudio::readRaw16(diskFile);
            return testaudio::rms(all, 2, 0, from, from + frames);
        };
        const double at75 = levelOfNext(1.0);
        form->HScroll1->setValue(25);
        QCOMPARE(form->Label2->text(), QString("25"));
        QTest::qWait(300); // what was queued at the old level drains first
        const double at25 = levelOfNext(1.0);
        QVERIFY2(at75 > 1000, qPrintable(QString::number(at75)));
        QVERIFY2(at25 < at75 * 0.5, qPrintable(QString("%1 vs %2").arg(at25).arg(at75)));
        QVERIFY(at25 > 0);

        form->Image2_Click();
        QVERIFY(form->Image12->isHidden());
        QVERIFY(form->Label4->text().isEmpty());
        QVERIFY(form->Label9->text().isEmpty());
        // After Stop nothing more is heard: the device writes nothing, or silence.
        QTest::qWait(300);
        const qint64 stopped = fileSize(diskFile) / 4;
        QTest::qWait(500);
        const std::vector<int16_t> all = testaudio::readRaw16(diskFile);
        const qint64 end = qint64(all.size()) / 2;
        if (end > stopped)
            QCOMPARE(testaudio::rms(all, 2, 0, stopped, end), 0.0);
    }
};

QTEST_MAIN(TestPlayerEndToEnd)
#include "tst_player_e2e.moc"
