// Every kind of broken or awkward input through the real components, as the
// factory hands them out: the player engine (played to the end, and decoding
// into a WAV file), the tag reader and the encoder; and through the companion
// program mp3vantor32-cli (info, decode, encode). Each answers with a clear
// message naming the file, or with a correct result; none crashes or hangs,
// and a refused conversion leaves nothing in the output folder. An open that
// fails leaves nothing open and Play says why; a decode writes what libmpg123
// finds in the file on its own.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "engine/mpg123engine.h"
#include "support/companionrun.h"
#include "support/filepool.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__has_feature)
#define TST_THREAD_SANITIZER __has_feature(thread_sanitizer)
#else
#define TST_THREAD_SANITIZER 0
#endif

namespace {

// Either: what the library makes of the file decides, and both are sound.
enum class Outcome { Works, Refused, Either };
// When it plays: how much of the pool's tone the engine finds at the least.
enum class Audio { Some, Half, All };

// Root reads every file whatever its mode, through two capabilities: reading
// past a file's mode and searching past a folder's. The test gives them up for
// good before it starts a thread or a program of its own (each one started
// after inherits the loss), so that an unreadable file is unreadable to it and
// to the programs it runs, as to anyone else; an ordinary user has neither
// already. Nothing else changes: the process stays who it is, so the checkout,
// the build and the test's own files stay in reach wherever they are.
bool giveUpReadOverride()
{
    constexpr quint32 mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Out of the bounding set too, or running a program as root would give them back.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (geteuid() == 0 && prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    return syscall(SYS_capset, &header, data) == 0 && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
}

// A message the user can act on: it names the file it is about, and for a file
// the user may not read, says so.
bool clearMessage(const QString &message, const QString &path, bool unreadable)
{
    if (message.isEmpty() || !message.contains(QFileInfo(path).fileName()))
        return false;
    return !unreadable || message.contains(QLatin1String("permission"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("cannot be read"), Qt::CaseInsensitive);
}

QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

qint32 lastReport(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

// What was expected, where either outcome is sound: what happened.
bool expectWorks(Outcome expected, bool worked)
{
    return expected == Outcome::Either ? worked : expected == Outcome::Works;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Audio)

namespace {

// One row for each kind of input, with what each component makes of it.
void rows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("engine");  // opening for playback, and decoding
    QTest::addColumn<Outcome>("title");   // Works: the file name stands in as the title
    QTest::addColumn<Outcome>("encoder"); // the file as the encoder's WAV input
    QTest::addColumn<Audio>("audio");     // when the engine plays it: at least this much of the tone
    QTest::addColumn<QString>("reason");  // when the engine refuses it: the end of its message

    using O = Outcome;
    using A = Audio;
    auto row = [](const char *name, O engine, O title, O encoder, A audio = A::Some, const char *reason = "") {
        QTest::newRow(name) << QString::fromUtf8(name) << engine << title << encoder << audio
                            << QString::fromUtf8(reason);
    };
    const char *noAudio = "no MPEG audio was found in it.";
    row("good mp3", O::Works, O::Works, O::Refused, A::All);
    row("good wav", O::Refused, O::Refused, O::Works);
    row("zero bytes", O::Refused, O::Refused, O::Refused, A::Some, "the file is empty.");
    row("random bytes", O::Refused, O::Refused, O::Refused, A::Some, noAudio);
    row("a folder", O::Refused, O::Refused, O::Refused, A::Some, "it is a folder, not a file.");
    row("missing file", O::Refused, O::Refused, O::Refused, A::Some, "the file does not exist.");
    row("empty path", O::Refused, O::Refused, O::Refused, A::Some, "no file was chosen.");
    row("unreadable file", O::Refused, O::Refused, O::Refused);
    row("wav named .mp3", O::Refused, O::Refused, O::Works);
    row("mp3 named .wav", O::Works, O::Works, O::Refused, A::All);
    row("mp3 cut mid-frame", O::Works, O::Works, O::Refused, A::Half);
    row("mp3 cut mid-header", O::Works, O::Works, O::Refused, A::Half);
    row("wav cut mid-header", O::Refused, O::Refused, O::Refused);
    row("garbage before the first frame", O::Works, O::Works, O::Refused, A::All);
    row("garbage after the last frame", O::Works, O::Works, O::Refused, A::All);
    row("a single frame", O::Either, O::Works, O::Refused);
    row("ID3v2 tag and nothing else", O::Refused, O::Refused, O::Refused, A::Some, noAudio);
    // The tag claims more than the file holds: no audio follows it.
    row("ID3v2 size of 200 MB", O::Refused, O::Works, O::Refused, A::Some, noAudio);
    row("wav sizes 0xFFFFFFFF", O::Refused, O::Refused, O::Works);
    row("wav with no data", O::Refused, O::Refused, O::Refused);
    row("one-sample wav", O::Refused, O::Refused, O::Works);
    row("6-channel wav", O::Refused, O::Refused, O::Works);
    row("96 kHz wav", O::Refused, O::Refused, O::Works);
    row("float wav far beyond full scale", O::Refused, O::Refused, O::Works);
    row("mp3 at an odd path", O::Works, O::Works, O::Refused, A::All);
    row("wav at an odd path", O::Refused, O::Refused, O::Works);
}

} // namespace

class TestMalformed : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<filepool::Entry> m_pool;
    RealComponentFactory m_factory;
    qint32 m_toneFrames = 0; // MPEG frames of the pool's tone

    qint32 leastFrames(Audio audio) const
    {
        switch (audio) {
        case Audio::All:
            return m_toneFrames;
        case Audio::Half:
            return m_toneFrames / 2 - 2;
        case Audio::Some:
            break;
        }
        return 1;
    }

    filepool::Entry entry(const QString &name) const
    {
        for (const filepool::Entry &e : m_pool)
            if (e.name == name)
                return e;
        return {};
    }
    // A fresh, empty output folder for one conversion.
    QString outputDir(const QString &tag) const
    {
        const QString dir = m_dir.filePath(QStringLiteral("out-") + tag);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }
    static QString outputName(const filepool::Entry &e, const QString &extension)
    {
        return e.name.contains(QLatin1String("odd path")) ? QStringLiteral("out ") + filepool::oddBaseName() + extension
                                                          : QStringLiteral("out") + extension;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(giveUpReadOverride());
        QVERIFY(m_dir.isValid());
        // The disk driver with no delay: playback runs as fast as it is fed.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("played.raw"))));
        qputenv("SDL_DISKAUDIODELAY", "1");
        QDir().mkpath(m_dir.filePath(QStringLiteral("in")));
        m_pool = filepool::makePool(m_dir.filePath(QStringLiteral("in")));
        // And no file at all: nothing was chosen.
        m_pool.append({QStringLiteral("empty path"), QString(), false, false});
        QVERIFY(testaudio::inspectMp3(entry(QStringLiteral("good mp3")).path).ok);
        m_toneFrames = qint32(testaudio::referenceDecode(entry(QStringLiteral("good mp3")).path).frames);
        QVERIFY(m_toneFrames > 30);
        QVERIFY(testaudio::inspectWav(entry(QStringLiteral("good wav")).path).ok);
        QVERIFY2(!QFile(entry(QStringLiteral("unreadable file")).path).open(QIODevice::ReadOnly),
                 "the unreadable file can be read");
    }

    void cleanupTestCase()
    {
        // The unreadable file must be removable for the folder to go.
        for (const filepool::Entry &e : m_pool)
            if (!e.path.isEmpty())
                QFile::setPermissions(e.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void playback_data() { rows(); }
    void playback() { runRow(&TestMalformed::playbackOpen, "engine"); }
    void decoding_data() { rows(); }
    void decoding() { runRow(&TestMalformed::decode, "engine"); }
    void engineOwnAccount_data() { rows(); }
    void engineOwnAccount() { runRow(&TestMalformed::ownAccount, "engine"); }
    void tagReading_data() { rows(); }
    void tagReading() { runRow(&TestMalformed::tags, "title"); }
    void encoding_data() { rows(); }
    void encoding() { runRow(&TestMalformed::encode, "encoder"); }
    void companion_data() { rows(); }
    void companion()
    {
#if defined(__SANITIZE_THREAD__) || TST_THREAD_SANITIZER
        // ThreadSanitizer's runtime fails its own check when a process whose
        // threads are running forks (here, to start the companion). The rows
        // run in the normal and the address-sanitized builds.
        QSKIP("the companion is not started under ThreadSanitizer");
#endif
        runRow(&TestMalformed::companionInfoAndDecode, "engine");
        if (!QTest::currentTestFailed())
            runRow(&TestMalformed::companionEncode, "encoder");
    }

private:
    using Check = void (TestMalformed::*)(const filepool::Entry &, Outcome, bool);
    void runRow(Check check, const char *column)
    {
        QFETCH(QString, name);
        const Outcome expected = *static_cast<Outcome *>(QTest::qData(column, qMetaTypeId<Outcome>()));
        const filepool::Entry e = entry(name);
        QVERIFY2(!e.name.isEmpty(), "the pool has no such file");
        (this->*check)(e, expected, name == QLatin1String("unreadable file"));
    }

    void playbackOpen(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        QFETCH(Audio, audio);
        std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
        const qint16 status = engine->OpenFile(e.path, QString());
        const qint32 frames = engine->FrameCount();
        if (expected == Outcome::Works)
            QVERIFY2(status == 0 && frames > 0, qPrintable(QStringLiteral("status %1").arg(status)));
        if (expected == Outcome::Refused)
            QVERIFY2(status < 0, qPrintable(QStringLiteral("opened with %1 frames").arg(frames)));
        if (status < 0) {
            QString message;
            refusedPlay(*engine, errors, &message);
            if (!QTest::currentTestFailed())
                QVERIFY2(clearMessage(message, e.path, unreadable), qPrintable(message));
            return;
        }
        QVERIFY(frames >= leastFrames(audio));
        QVERIFY(engine->SampleFrequency() > 0);
        QVERIFY(engine->Bitrate() > 0);
        // It plays to its last frame.
        QCOMPARE(engine->Play(), qint16(0));
        QVERIFY(QTest::qWaitFor([&] { return lastReport(positions) == frames || !errors.isEmpty(); }, 20000));
        QCOMPARE(errors.count(), 0);
    }

    // After an open that failed: nothing is open, Play says why (once, and
    // where the reason is known, in those words), and seeking is refused.
    // Answers what Play said.
    static void refusedPlay(PlayerEngine &engine, QSignalSpy &errors, QString *message)
    {
        QFETCH(QString, reason);
        QCOMPARE(engine.FrameCount(), 0);
        QCOMPARE(engine.SampleFrequency(), 0);
        QCOMPARE(engine.Bitrate(), 0);
        bool threw = false;
        try {
            QVERIFY(engine.Play() < 0);
            QTRY_COMPARE(errors.count(), 1);
            *message = errors.first().at(0).toString();
        } catch (const ComponentError &error) {
            threw = true;
            *message = error.message();
        }
        if (!reason.isEmpty()) {
            QVERIFY2(!threw, qPrintable(*message));
            QVERIFY2(message->endsWith(reason), qPrintable(*message));
        }
        QVERIFY_THROWS_EXCEPTION(ComponentError, engine.Seek(5));
    }

    // The engine itself, as the audio module holds it: a failed open keeps
    // its reason for Play to give, and a decode writes exactly the samples it
    // counts.
    void ownAccount(const filepool::Entry &e, Outcome expected, bool)
    {
        QFETCH(QString, reason);
        const QString dir = outputDir(QStringLiteral("own"));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".wav")));
        Mpg123Engine engine;
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        const qint16 status = engine.OpenFile(e.path, out);
        if (expected == Outcome::Works)
            QVERIFY2(status == 0, qPrintable(engine.openFailure()));
        if (status < 0) {
            if (!reason.isEmpty())
                QVERIFY2(engine.openFailure().endsWith(reason), qPrintable(engine.openFailure()));
            QVERIFY(engine.Play() < 0);
            QTRY_COMPARE(errors.count(), 1);
            QCOMPARE(errors.first().at(0).toString(), engine.openFailure());
            return;
        }
        QCOMPARE(engine.Play(), qint16(0));
        const qint32 frames = engine.FrameCount();
        QVERIFY(QTest::qWaitFor([&] { return lastReport(positions) == frames || !errors.isEmpty(); }, 20000));
        if (!errors.isEmpty()) {
            // A failure part-way; what it says is checked with the decode.
            QVERIFY2(expected != Outcome::Works, qPrintable(errors.first().at(0).toString()));
            return;
        }
        const testaudio::Pcm written = testaudio::readSoundFile(out);
        QCOMPARE(written.frames(), engine.sampleCount());
    }

    void decode(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        QFETCH(Audio, audio);
        const QString dir = outputDir(QStringLiteral("decode"));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".wav")));
        std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
        const qint16 status = engine->OpenFile(e.path, out);
        const qint32 frames = engine->FrameCount();
        const bool described = engine->SampleFrequency() > 0 && engine->Bitrate() > 0;
        qint16 played = -1;
        QString message;
        if (status < 0) {
            refusedPlay(*engine, errors, &message);
            if (QTest::currentTestFailed())
                return;
        } else {
            bool threw = false;
            try {
                played = engine->Play();
            } catch (const ComponentError &error) {
                threw = true;
                message = error.message();
            }
            if (!threw) {
                const bool ended = QTest::qWaitFor([&] { return !errors.isEmpty() || lastReport(positions) == frames; },
                                                   20000);
                QVERIFY2(ended, "the decode neither finished nor failed within 20 s");
                if (!errors.isEmpty())
                    message = errors.first().at(0).toString();
            }
        }
        engine.reset();

        const bool works = status == 0 && message.isEmpty();
        if (expected == Outcome::Works)
            QVERIFY2(works, qPrintable(message));
        if (expected == Outcome::Refused)
            QVERIFY2(!works, "decoded");
        if (works) {
            QVERIFY(frames >= leastFrames(audio));
            QVERIFY(described);
            QCOMPARE(played, qint16(0));
            const testaudio::AudioFacts wav = testaudio::inspectWav(out);
            QVERIFY2(wav.ok, "the WAV file is not readable");
            QVERIFY(wav.frames > 0);
            QVERIFY(wav.channels == 1 || wav.channels == 2);
            QCOMPARE(leftovers(dir), QStringList{QFileInfo(out).fileName()});
            // What is written is what libmpg123 finds in the file on its own:
            // where the file ends before its LAME header says, the scan's
            // count (see ownAccount) keeps the encoder delay that the decode
            // trims, and silence makes up the difference.
            const std::vector<int16_t> written = testaudio::readSoundFile(out).samples;
            const std::vector<int16_t> reference = testaudio::referenceDecode(e.path).pcm.samples;
            const size_t channels = size_t(wav.channels);
            QVERIFY(written.size() >= reference.size() && written.size() - reference.size() <= 2 * 1152 * channels);
            QVERIFY(std::equal(reference.begin(), reference.end(), written.begin()));
            QVERIFY(std::all_of(written.begin() + qsizetype(reference.size()), written.end(),
                                [](int16_t v) { return v == 0; }));
        } else {
            QVERIFY2(clearMessage(message, e.path, unreadable), qPrintable(message));
            QCOMPARE(leftovers(dir), QStringList());
        }
    }

    void tags(const filepool::Entry &e, Outcome expected, bool)
    {
        std::unique_ptr<TagReader> reader = m_factory.createTagReader();
        QString a, b;
        try {
            reader->setTagFileName(e.path);
            reader->ReadTag();
            a = reader->TagTextA();
            b = reader->TagTextB();
        } catch (...) {
            QFAIL("the tag reader threw");
        }
        // None of the pool's files has a tag with anything in it: at most the
        // file name stands in as the title.
        QCOMPARE(a, QString());
        const QString fallback = QFileInfo(e.path).completeBaseName();
        if (expected == Outcome::Works)
            QCOMPARE(b, fallback);
        if (expected == Outcome::Refused)
            QCOMPARE(b, QString());
        QVERIFY2(b.isEmpty() || b == fallback, qPrintable(b));
    }

    using Run = CompanionRun;
    static Run run(const QStringList &arguments)
    {
        return runCompanion(arguments, {.timeoutMs = 30000});
    }

    // A refusal: status 1, one line on stderr that names the file, nothing on stdout.
    static void checkRefusal(const Run &run, const QString &path, bool unreadable)
    {
        QCOMPARE(run.status, 1);
        QVERIFY(run.out.isEmpty());
        const QString message = QString::fromUtf8(run.err);
        QVERIFY2(clearMessage(message, path, unreadable), qPrintable(message));
        QCOMPARE(message.count(QLatin1Char('\n')), 1 + QFileInfo(path).fileName().count(QLatin1Char('\n')));
    }

    static QJsonObject summary(const Run &run)
    {
        return QJsonDocument::fromJson(run.out).object();
    }

    void companionInfoAndDecode(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        const Run info = run({QStringLiteral("info"), e.path});
        QVERIFY2(info.status >= 0, "the companion crashed or hung");
        const bool works = expectWorks(expected, info.status == 0);
        if (works) {
            QCOMPARE(info.status, 0);
            QVERIFY(summary(info).value(QStringLiteral("frames")).toInt() > 0);
            QCOMPARE(summary(info).value(QStringLiteral("file")).toString(), e.path);
        } else {
            checkRefusal(info, e.path, unreadable);
        }
        if (QTest::currentTestFailed())
            return;

        const QString dir = outputDir(QStringLiteral("companion-decode"));
        if (unreadable)
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".wav")));
        const Run decode = run({QStringLiteral("decode"), e.path, out});
        QVERIFY2(decode.status >= 0, "the companion crashed or hung");
        if (works) {
            QCOMPARE(decode.status, 0);
            QCOMPARE(summary(decode).value(QStringLiteral("frames")).toInt(),
                     summary(info).value(QStringLiteral("frames")).toInt());
            QVERIFY(testaudio::inspectWav(out).ok);
            QCOMPARE(leftovers(dir), QStringList{QFileInfo(out).fileName()});
        } else {
            checkRefusal(decode, e.path, unreadable);
            QCOMPARE(leftovers(dir), QStringList());
        }
    }

    void companionEncode(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        const QString dir = outputDir(QStringLiteral("companion-encode"));
        if (unreadable)
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".mp3")));
        const Run encode = run({QStringLiteral("encode"), e.path, out});
        QVERIFY2(encode.status >= 0, "the companion crashed or hung");
        if (expected == Outcome::Works) {
            QCOMPARE(encode.status, 0);
            QVERIFY(testaudio::inspectMp3(out).ok);
            QCOMPARE(leftovers(dir), QStringList{QFileInfo(out).fileName()});
        } else {
            checkRefusal(encode, e.path, unreadable);
            QCOMPARE(leftovers(dir), QStringList());
        }
    }

    void encode(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        const QString dir = outputDir(QStringLiteral("encode"));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".mp3")));
        std::unique_ptr<Encoder> encoder = m_factory.createEncoder();
        QSignalSpy progress(encoder.get(), &Encoder::EncodeProgress);
        QSignalSpy failures(encoder.get(), &Encoder::ErrorOccurred);
        QString message;
        bool threw = false;
        try {
            encoder->Open(e.path, out);
            encoder->Encode();
        } catch (const ComponentError &error) {
            threw = true;
            message = error.message();
        }
        if (!threw) {
            const bool ended = QTest::qWaitFor(
                [&] {
                    return !failures.isEmpty()
                        || (!progress.isEmpty() && progress.last().at(0).toInt() == encoder->GetFrameCount());
                },
                20000);
            QVERIFY2(ended, "the encoding neither finished nor failed within 20 s");
            if (!failures.isEmpty())
                message = failures.first().at(0).toString();
        }
        const qint32 total = encoder->GetFrameCount();
        encoder.reset();

        const bool works = message.isEmpty();
        if (expected == Outcome::Works)
            QVERIFY2(works, qPrintable(message));
        if (expected == Outcome::Refused)
            QVERIFY2(!works, "encoded");
        if (works) {
            const testaudio::AudioFacts mp3 = testaudio::inspectMp3(out);
            QVERIFY2(mp3.ok || total <= 1, "the MP3 file is not readable");
            QVERIFY(mp3.rate == 32000 || mp3.rate == 44100 || mp3.rate == 48000 || !mp3.ok);
            QVERIFY(mp3.channels <= 2);
            QCOMPARE(leftovers(dir), QStringList{QFileInfo(out).fileName()});
        } else {
            QVERIFY2(clearMessage(message, e.path, unreadable), qPrintable(message));
            QCOMPARE(leftovers(dir), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestMalformed)
#include "tst_malformed.moc"
