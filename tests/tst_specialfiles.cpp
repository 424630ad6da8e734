// Named pipes, sockets and devices given to the real components as inputs and
// as outputs. An input that is not a regular file is refused at once by every
// reader (nothing waits for a writer that never comes); an output that is a
// pipe or a character device is written into, never replaced. Every special
// file is made in a folder of the test's own; device nodes only as root.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "support/pipereader.h"
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Route { Play, Decode, Encode, Tags };

mode_t typeOf(const QString &path)
{
    struct stat info {};
    // lstat leaves a symbolic link unfollowed and reports it as a link. Only the file-type bits
    // are kept, and a path that does not exist gives 0, so comparing the result before and after a
    // run shows whether the node was replaced.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Makes a special file of `kind` at `path`; false where this user cannot.
bool makeSpecial(const QString &kind, const QString &path, int *socketFd)
{
    // The POSIX calls below take bytes, so the path is encoded with the local file name encoding
    // first.
    const QByteArray native = QFile::encodeName(path);
    if (kind == "named pipe")
        return ::mkfifo(native.constData(), 0666) == 0;
    if (kind == "null device")
        return ::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // A socket file exists only through a bound descriptor. The caller gets that descriptor in
    // *socketFd and closes it itself, after the component has been tried on the path.
    if (kind == "socket") {
        *socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also hold a terminating zero. The address is zero-initialised, so copying
        // a shorter path leaves it terminated, and a path that would fill the array is refused.
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        return ::bind(*socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    // Any other kind gives false, and the caller skips the row.
    return false;
}

// Should a call wait on the named pipe at `path` after all, opens it for
// writing after three seconds so that the call returns and the test can fail.
class PipeRescue {
public:
    explicit PipeRescue(const QString &path) : m_path(QFile::encodeName(path))
    {
        // The thread waits up to three seconds. If the destructor sets m_finished first, the
        // predicate is true and the thread returns without touching the path. Otherwise it opens
        // the path write-only and non-blocking, which on a FIFO with a blocked reader lets that
        // reader's open return. It then closes the descriptor at once.
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            // The predicate is read under the mutex, so a notify that comes before the wait starts
            // is not lost, and spurious wakeups do not end the wait early.
            if (m_done.wait_for(lock, std::chrono::seconds(3), [this] { return m_finished; }))
                return;
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // The flag is set under the lock before notifying, so the thread sees it whether or not it is
    // already waiting. The join keeps m_path and the mutex alive until the thread has finished.
    ~PipeRescue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last so that it is constructed after the mutex, condition variable and flag its
    // lambda uses, and destroyed before them.
    std::thread m_thread;
};

} // namespace

// This lets Route be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Route)

class TestSpecialFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    RealComponentFactory m_factory;
    QString m_mp3, m_wav;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_mp3 = m_dir.filePath("tone.mp3");
        m_wav = m_dir.filePath("tone.wav");
        QVERIFY(writeBytes(m_mp3, testaudio::toneMp3(44100, 2, 2.0, 128)));
        // Both files hold the same 2 s tone: 88200 frames is 2 s at 44100 Hz.
        QVERIFY(writeBytes(m_wav, testaudio::toneWav(44100, 2, 88200)));
    }

    void inputsThatAreNoRegularFilesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Route>("route");
        const std::pair<const char *, Route> routes[] = {
            {"play", Route::Play}, {"decode", Route::Decode}, {"encode", Route::Encode}, {"tags", Route::Tags}};
        // Three kinds times four routes give twelve rows.
        for (const char *kind : {"named pipe", "socket", "null device"})
            for (const auto &[name, route] : routes)
                QTest::addRow("%s, %s", kind, name) << QString::fromLatin1(kind) << route;
    }

    void inputsThatAreNoRegularFilesAreRefusedAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(Route, route);
        // Each row gets a folder of its own, so the fixed name "in" never collides with another
        // row's and everything is removed when the row ends.
        QTemporaryDir dir;
        const QString input = dir.filePath("in");
        int socketFd = -1;
        // If the socket was created but the bind failed, its descriptor is closed before skipping.
        if (!makeSpecial(kind, input, &socketFd)) {
            if (socketFd >= 0)
                ::close(socketFd);
            QSKIP(kind == "null device" ? "device nodes can be made only as root" : "cannot make the special file");
        }
        // The encoder writes MP3 and the decode writes WAV. Neither file may appear; the folder
        // listing at the end checks that.
        const QString output = dir.filePath(route == Route::Encode ? "out.mp3" : "out.wav");

        QString message;
        QString tagTexts;
        QElapsedTimer clock;
        {
            // The rescue exists only for this block. A call that blocks on the pipe is released
            // after 3 s, which then fails the 1000 ms limit instead of hanging the test.
            PipeRescue rescue(input);
            clock.start();
            switch (route) {
            case Route::Play:
            case Route::Decode: {
                std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
                QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
                // Play passes an empty output so that only playback is opened; Decode passes the
                // WAV target.
                const qint16 status = engine->OpenFile(input, route == Route::Decode ? output : QString());
                QVERIFY(status < 0);
                QVERIFY(engine->Play() < 0);
                // The refusal must also arrive as an ErrorOccurred signal within 2 s. Its first
                // argument becomes the message that is checked below.
                QVERIFY(errors.wait(2000));
                message = errors.first().at(0).toString();
                break;
            }
            case Route::Encode: {
                std::unique_ptr<Encoder> encoder = m_factory.createEncoder();
                // Encode is then expected to throw ComponentError. If it does not throw, message
                // stays empty and the checks below fail.
                QCOMPARE(encoder->Open(input, output), qint32(-1));
                try {
                    encoder->Encode();
                } catch (const ComponentError &error) {
                    message = error.message();
                }
                break;
            }
            case Route::Tags: {
                std::unique_ptr<TagReader> tags = m_factory.createTagReader();
                tags->setTagFileName(input);
                tags->ReadTag();
                // The tag reader returns no status here, so the only check is that both texts come
                // back empty.
                tagTexts = tags->TagTextA() + tags->TagTextB();
                break;
            }
            }
        }
        // The elapsed time includes the rescue's destructor and join, which run at the end of the
        // block above.
        const qint64 elapsed = clock.elapsed();
        if (socketFd >= 0)
            ::close(socketFd);
        QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        if (route == Route::Tags) {
            QCOMPARE(tagTexts, QString());
        } else {
            QVERIFY2(message.contains("is not a regular file"), qPrintable(message));
            // The text must name the input with a closing quote right after "in", so the path is
            // quoted in the message.
            QVERIFY2(message.contains("in\""), qPrintable(message));
        }
        // Only the special file is left: no output and no other file was created beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"in"});
    }

    // A decode or an encode into a named pipe that a program reads, or into a
    // null device, succeeds, and the pipe or device is still there afterwards.
    void outputsIntoPipesAndDevices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Route>("route");
        // Two kinds times two routes give four rows. Sockets are not used as outputs.
        for (const char *kind : {"named pipe", "null device"}) {
            QTest::addRow("%s, decode", kind) << QString::fromLatin1(kind) << Route::Decode;
            QTest::addRow("%s, encode", kind) << QString::fromLatin1(kind) << Route::Encode;
        }
    }

    void outputsIntoPipesAndDevices()
    {
        QFETCH(QString, kind);
        QFETCH(Route, route);
        QTemporaryDir dir;
        const QString output = dir.filePath("out");
        int unused = -1;
        if (!makeSpecial(kind, output, &unused))
            QSKIP("device nodes can be made only as root");
        // The node's type is recorded now, so that it can be compared after the run.
        const mode_t type = typeOf(output);

        // A reader that is there before the conversion starts, as with "cat pipe > file &".
        PipeReader reader;
        // The reader is started before the conversion, so opening the pipe for writing finds a
        // reader. The null device needs none.
        if (kind == "named pipe")
            QVERIFY(reader.start(output));

        QString failure;
        bool finished = false;
        if (route == Route::Decode) {
            std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
            QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
            QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
            QCOMPARE(engine->OpenFile(m_mp3, output), qint16(0));
            const qint32 frames = engine->FrameCount();
            engine->Play();
            // The decode counts as finished when the last PositionChanged equals FrameCount, or
            // when an error arrives, within 20 s.
            finished = QTest::qWaitFor(
                [&] { return !errors.isEmpty() || (!positions.isEmpty() && positions.last().at(0).toInt() == frames); },
                20000);
            if (!errors.isEmpty())
                failure = errors.first().at(0).toString();
        } else {
            std::unique_ptr<Encoder> encoder = m_factory.createEncoder();
            QSignalSpy progress(encoder.get(), &Encoder::EncodeProgress);
            QSignalSpy failures(encoder.get(), &Encoder::ErrorOccurred);
            QCOMPARE(encoder->Open(m_wav, output), qint32(0));
            try {
                encoder->Encode();
            } catch (const ComponentError &error) {
                failure = error.message();
            }
            // The wait runs only when Encode did not throw. A failure reported later through
            // ErrorOccurred replaces the empty message.
            finished = failure.isEmpty()
                && QTest::qWaitFor(
                           [&] {
                               return !failures.isEmpty()
                                   || (!progress.isEmpty()
                                       && progress.last().at(0).toInt() == encoder->GetFrameCount());
                           },
                           20000);
            if (!failures.isEmpty())
                failure = failures.first().at(0).toString();
        }
        // The pipe's contents are collected before any check below can return from the function.
        const QByteArray received = reader.finish();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(finished);
        // The output has the same file type as before, so the node was written into rather than
        // replaced.
        QCOMPARE(typeOf(output), type);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"out"});

        if (kind == "named pipe") {
            // What went through the pipe is the whole conversion: 2 s of audio.
            const QString copy = dir.filePath(route == Route::Decode ? "copy.wav" : "copy.mp3");
            // The bytes are copied into a regular file so that the testaudio inspectors can read
            // them.
            QVERIFY(writeBytes(copy, received));
            if (route == Route::Decode) {
                const testaudio::AudioFacts wav = testaudio::inspectWav(copy);
                QVERIFY(wav.ok);
                // 88200 frames is the whole 2 s at 44100 Hz.
                QCOMPARE(wav.frames, qint64(88200));
            } else {
                // No header frame can be written back into a pipe: about 77 audio frames, and that one.
                const testaudio::AudioFacts mp3 = testaudio::inspectMp3(copy);
                QVERIFY(mp3.ok);
                // 88200 / 1152 is about 76.6 audio frames, plus the header frame, gives about 78.
                // The check allows two frames either way.
                QVERIFY2(qAbs(mp3.frames - 78) <= 2, qPrintable(QString::number(mp3.frames)));
            }
        }
    }
};

// This main function needs no GUI application object, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSpecialFiles)
#include "tst_specialfiles.moc"
