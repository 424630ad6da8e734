// Every kind of broken or awkward input through the real components, as the
// factory hands them out: the player engine (opened for playback and decoding
// into a WAV file), the tag reader and the encoder; and through the companion
// program mp3vantor32-cli (info, decode, encode). Each answers with a clear
// message naming the file, or with a correct result; none crashes or hangs,
// and a refused conversion leaves nothing in the output folder.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "support/filepool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum class Outcome { Works, Refused };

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

} // namespace

Q_DECLARE_METATYPE(Outcome)

namespace {

// One row for each kind of input, with what each component makes of it.
void rows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("engine");  // opening for playback, and decoding
    QTest::addColumn<Outcome>("title");   // Works: the file name stands in as the title
    QTest::addColumn<Outcome>("encoder"); // the file as the encoder's WAV input

    using O = Outcome;
    auto row = [](const char *name, O engine, O title, O encoder) {
        QTest::newRow(name) << QString::fromUtf8(name) << engine << title << encoder;
    };
    row("good mp3", O::Works, O::Works, O::Refused);
    row("good wav", O::Refused, O::Refused, O::Works);
    row("zero bytes", O::Refused, O::Refused, O::Refused);
    row("random bytes", O::Refused, O::Refused, O::Refused);
    row("a folder", O::Refused, O::Refused, O::Refused);
    row("missing file", O::Refused, O::Refused, O::Refused);
    row("unreadable file", O::Refused, O::Refused, O::Refused);
    row("wav named .mp3", O::Refused, O::Refused, O::Works);
    row("mp3 named .wav", O::Works, O::Works, O::Refused);
    row("mp3 cut mid-frame", O::Works, O::Works, O::Refused);
    row("mp3 cut mid-header", O::Works, O::Works, O::Refused);
    row("wav cut mid-header", O::Refused, O::Refused, O::Refused);
    row("garbage before the first frame", O::Works, O::Works, O::Refused);
    // The tag claims more than the file holds: no audio follows it.
    row("ID3v2 size of 200 MB", O::Refused, O::Works, O::Refused);
    row("wav sizes 0xFFFFFFFF", O::Refused, O::Refused, O::Works);
    row("wav with no data", O::Refused, O::Refused, O::Refused);
    row("one-sample wav", O::Refused, O::Refused, O::Works);
    row("6-channel wav", O::Refused, O::Refused, O::Works);
    row("96 kHz wav", O::Refused, O::Refused, O::Works);
    row("float wav far beyond full scale", O::Refused, O::Refused, O::Works);
    row("mp3 at an odd path", O::Works, O::Works, O::Refused);
    row("wav at an odd path", O::Refused, O::Refused, O::Works);
}

} // namespace

class TestMalformed : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<filepool::Entry> m_pool;
    RealComponentFactory m_factory;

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
        QDir().mkpath(m_dir.filePath(QStringLiteral("in")));
        m_pool = filepool::makePool(m_dir.filePath(QStringLiteral("in")));
        QVERIFY(filepool::inspectMp3(entry(QStringLiteral("good mp3")).path).ok);
        QVERIFY(filepool::inspectWav(entry(QStringLiteral("good wav")).path).ok);
        QVERIFY2(!QFile(entry(QStringLiteral("unreadable file")).path).open(QIODevice::ReadOnly),
                 "the unreadable file can be read");
    }

    void cleanupTestCase()
    {
        // The unreadable file must be removable for the folder to go.
        for (const filepool::Entry &e : m_pool)
            QFile::setPermissions(e.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void playback_data() { rows(); }
    void playback() { runRow(&TestMalformed::playbackOpen, "engine"); }
    void decoding_data() { rows(); }
    void decoding() { runRow(&TestMalformed::decode, "engine"); }
    void tagReading_data() { rows(); }
    void tagReading() { runRow(&TestMalformed::tags, "title"); }
    void encoding_data() { rows(); }
    void encoding() { runRow(&TestMalformed::encode, "encoder"); }
    void companion_data() { rows(); }
    void companion()
    {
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
        QVERIFY2(!e.path.isEmpty(), "the pool has no such file");
        (this->*check)(e, expected, name == QLatin1String("unreadable file"));
    }

    void playbackOpen(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
        QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
        const qint16 status = engine->OpenFile(e.path, QString());
        const qint32 frames = engine->FrameCount();
        if (expected == Outcome::Works)
            QVERIFY2(status == 0 && frames > 0, qPrintable(QStringLiteral("status %1").arg(status)));
        if (expected == Outcome::Refused)
            QVERIFY2(status < 0, qPrintable(QStringLiteral("opened with %1 frames").arg(frames)));
        if (status == 0) {
            QVERIFY(frames > 0);
            QVERIFY(engine->SampleFrequency() > 0);
            QVERIFY(engine->Bitrate() > 0);
            return;
        }
        QCOMPARE(frames, 0);
        // Play then says why, by an error or a message at once.
        QString message;
        try {
            QVERIFY(engine->Play() < 0);
            QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 5000));
            message = errors.first().at(0).toString();
        } catch (const ComponentError &error) {
            message = error.message();
        }
        QVERIFY2(clearMessage(message, e.path, unreadable), qPrintable(message));
    }

    void decode(const filepool::Entry &e, Outcome expected, bool unreadable)
    {
        const QString dir = outputDir(QStringLiteral("decode"));
        const QString out = QDir(dir).filePath(outputName(e, QStringLiteral(".wav")));
        std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
        const qint16 status = engine->OpenFile(e.path, out);
        const qint32 frames = engine->FrameCount();
        QString message;
        bool threw = false;
        try {
            engine->Play();
        } catch (const ComponentError &error) {
            threw = true;
            message = error.message();
        }
        if (!threw) {
            const bool ended = QTest::qWaitFor([&] {
                return !errors.isEmpty() || (!positions.isEmpty() && positions.last().at(0).toInt() == frames);
            }, 20000);
            QVERIFY2(ended, "the decode neither finished nor failed within 20 s");
            if (!errors.isEmpty())
                message = errors.first().at(0).toString();
        }
        engine.reset();

        const bool works = status == 0 && message.isEmpty();
        if (expected == Outcome::Works)
            QVERIFY2(works, qPrintable(message));
        if (expected == Outcome::Refused)
            QVERIFY2(!works, "decoded");
        if (works) {
            const filepool::AudioFacts wav = filepool::inspectWav(out);
            QVERIFY2(wav.ok, "the WAV file is not readable");
            QVERIFY(wav.frames > 0);
            QVERIFY(wav.channels == 1 || wav.channels == 2);
            QCOMPARE(leftovers(dir), QStringList{QFileInfo(out).fileName()});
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
        // None of the pool's files has a tag: at most the file name stands in as the title.
        QCOMPARE(a, QString());
        const QString fallback = QFileInfo(e.path).completeBaseName();
        if (expected == Outcome::Works)
            QCOMPARE(b, fallback);
        if (expected == Outcome::Refused)
            QCOMPARE(b, QString());
        QVERIFY2(b.isEmpty() || b == fallback, qPrintable(b));
    }

    // Runs the companion; answers its exit status, and its standard output and error.
    struct Run {
        int status = -1;
        QByteArray out, err;
    };
    static Run runCompanion(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(VANTOR_CLI), arguments);
        Run run;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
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
        const Run info = runCompanion({QStringLiteral("info"), e.path});
        QVERIFY2(info.status >= 0, "the companion crashed or hung");
        if (expected == Outcome::Works) {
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
        const Run decode = runCompanion({QStringLiteral("decode"), e.path, out});
        QVERIFY2(decode.status >= 0, "the companion crashed or hung");
        if (expected == Outcome::Works) {
            QCOMPARE(decode.status, 0);
            QCOMPARE(summary(decode).value(QStringLiteral("frames")).toInt(),
                     summary(info).value(QStringLiteral("frames")).toInt());
            QVERIFY(filepool::inspectWav(out).ok);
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
        const Run encode = runCompanion({QStringLiteral("encode"), e.path, out});
        QVERIFY2(encode.status >= 0, "the companion crashed or hung");
        if (expected == Outcome::Works) {
            QCOMPARE(encode.status, 0);
            QVERIFY(filepool::inspectMp3(out).ok);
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
            const bool ended = QTest::qWaitFor([&] {
                return !failures.isEmpty()
                    || (!progress.isEmpty() && progress.last().at(0).toInt() == encoder->GetFrameCount());
            }, 20000);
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
            const filepool::AudioFacts mp3 = filepool::inspectMp3(out);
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
