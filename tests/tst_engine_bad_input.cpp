// The player engine against files that are not what they claim: each open
// either fails with a status (and Play then says why), or plays and decodes
// what audio the library finds, to the end, without hanging.
#include "components/componenterror.h"
#include "engine/mpg123engine.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace testaudio;

namespace {

enum class Expect { Fails, Plays, Either };

// An ID3v2.4 header whose size field claims `size` bytes (synchsafe).
QByteArray id3Header(quint32 size)
{
    QByteArray header("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((size >> shift) & 0x7f));
    return header;
}

qint32 lastReport(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

} // namespace

Q_DECLARE_METATYPE(Expect)

class TestEngineBadInput : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_mp3;       // 1 s tone, LAME header
    qint32 m_frames = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The disk driver with no delay: playback runs as fast as it is fed.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(path(QStringLiteral("played.raw"))));
        qputenv("SDL_DISKAUDIODELAY", "1");
        const QString tone = path(QStringLiteral("tone.mp3"));
        QVERIFY(encodeSineMp3(tone, 44100, 2, 1.0, 128, false, true).ok);
        m_mp3 = fileBytes(tone);
        m_frames = qint32(referenceDecode(tone).frames);
        QVERIFY(m_frames > 30);
        QVERIFY(writeSineWav(path(QStringLiteral("tone.wav")), 44100, 2, 1.0));
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("data"); // written to `file` unless null
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<int>("minFrames");   // when it plays: at least this many frames
        QTest::addColumn<QString>("reason");  // when it fails: the end of the message

        const QByteArray none;
        QTest::newRow("missing file") << "missing.mp3" << none << Expect::Fails << 0 << "the file does not exist.";
        QTest::newRow("empty path") << "" << none << Expect::Fails << 0 << "no file was chosen.";
        QTest::newRow("a folder") << "." << none << Expect::Fails << 0 << "it is a folder, not a file.";
        QTest::newRow("zero bytes") << "empty.mp3" << QByteArray("") << Expect::Fails << 0 << "the file is empty.";
        QTest::newRow("random bytes") << "random.mp3" << randomBytes(64 * 1024, 7) << Expect::Fails << 0
                                      << "no MPEG audio was found in it.";
        QTest::newRow("a WAV file named .mp3") << "wave.mp3" << fileBytes(path(QStringLiteral("tone.wav"))) << Expect::Either << 0 << "";
        QTest::newRow("an ID3v2 tag and nothing else") << "tagonly.mp3" << id3Header(200).append(200, '\0') << Expect::Fails << 0
                                                        << "no MPEG audio was found in it.";
        QTest::newRow("an ID3v2 tag claiming 200 MB") << "bigtag.mp3" << id3Header(200u << 20).append(m_mp3) << Expect::Fails << 0
                                                      << "no MPEG audio was found in it.";
        QTest::newRow("truncated halfway through a frame") << "truncated.mp3" << m_mp3.left(m_mp3.size() / 2 + 101) << Expect::Plays
                                                           << m_frames / 2 - 2 << "";
        QTest::newRow("garbage before the first frame") << "garbage.mp3" << randomBytes(6000, 11).append(m_mp3) << Expect::Plays
                                                        << m_frames << "";
        QTest::newRow("a single frame") << "oneframe.mp3" << m_mp3.left(2 * 417) << Expect::Either << 0 << "";
        QTest::newRow("the tone followed by garbage") << "tail.mp3" << QByteArray(m_mp3).append(randomBytes(20000, 13))
                                                      << Expect::Plays << m_frames << "";
    }

    void badInput()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, data);
        QFETCH(Expect, expect);
        QFETCH(int, minFrames);
        QFETCH(QString, reason);
        const QString input = file.isEmpty() ? file : path(file);
        if (!data.isNull())
            QVERIFY(writeBytes(input, data));

        for (const bool decoding : {false, true}) {
            const QString wav = decoding ? path(QStringLiteral("out.wav")) : QString();
            if (decoding)
                QFile::remove(wav);
            Mpg123Engine engine;
            QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
            QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
            const qint16 status = engine.OpenFile(input, wav);
            if (expect == Expect::Fails)
                QVERIFY2(status < 0, qPrintable(QStringLiteral("frames %1").arg(engine.FrameCount())));
            if (expect == Expect::Plays)
                QVERIFY2(status == 0, qPrintable(engine.openFailure()));

            if (status < 0) {
                QCOMPARE(engine.FrameCount(), 0);
                QCOMPARE(engine.SampleFrequency(), 0);
                QCOMPARE(engine.Bitrate(), 0);
                if (!reason.isEmpty())
                    QVERIFY2(engine.openFailure().endsWith(reason), qPrintable(engine.openFailure()));
                QVERIFY(engine.Play() < 0);
                QTRY_COMPARE(errors.count(), 1);
                QCOMPARE(errors.first().at(0).toString(), engine.openFailure());
                QVERIFY_THROWS_EXCEPTION(ComponentError, engine.Seek(5));
                QVERIFY(!QFile::exists(wav));
                continue;
            }

            const qint32 frames = engine.FrameCount();
            QVERIFY(frames >= qMax(minFrames, 1));
            QVERIFY(engine.SampleFrequency() > 0);
            QVERIFY(engine.Bitrate() > 0);
            QCOMPARE(engine.Play(), qint16(0));
            QVERIFY(QTest::qWaitFor([&] { return lastReport(positions) == frames || !errors.isEmpty(); }, 20000));
            QCOMPARE(errors.count(), 0);
            // What is written is what libmpg123 finds in the file on its own,
            // and as many samples as were reported: where the file ends before
            // its LAME header says, the scan's count keeps the encoder delay
            // that the decode trims, and silence makes up the difference.
            if (decoding) {
                const std::vector<int16_t> written = readSoundFile(wav).samples;
                const std::vector<int16_t> reference = referenceDecode(input).pcm.samples;
                QCOMPARE(qint64(written.size()), engine.sampleCount() * 2);
                QVERIFY(written.size() >= reference.size() && written.size() - reference.size() <= 2 * 1152 * 2);
                QVERIFY(std::equal(reference.begin(), reference.end(), written.begin()));
                QVERIFY(std::all_of(written.begin() + qsizetype(reference.size()), written.end(), [](int16_t v) { return v == 0; }));
            }
            const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
            QCOMPARE(left, QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestEngineBadInput)
#include "tst_engine_bad_input.moc"
