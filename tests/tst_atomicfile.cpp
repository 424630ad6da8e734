// The shared output file: what it does with each kind of thing the target path
// names (links, pipes, devices, sockets, read-only files), and the temporary
// files that a killed writer leaves behind. Every special file is made in a
// folder of the test's own; device nodes only where the test runs as root.
#include "fileio/atomicfile.h"
#include "support/pipereader.h"
#include "support/ordinaryuser.h"
#include "support/filebytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kPrevious("the user's own file, which must survive\n");
const QByteArray kOutput = QByteArray("new output ").repeated(1000);

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t typeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// The whole output written and committed; the error of the first step that failed otherwise.
QString writeWhole(const QString &target)
{
    AtomicFile file;
    QString error;
    if (!file.open(target, &error) || !file.write(kOutput.constData(), kOutput.size(), &error) || !file.commit(&error))
        return error.isEmpty() ? QStringLiteral("failed without a reason") : error;
    return {};
}

// A process id that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

private slots:
    // A link is followed: the file it leads to gets the output, the link stays
    // a link, and the temporary file was made beside the file, not the link.
    void writesThroughSymbolicLinks_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("link to a file") << true;
        QTest::newRow("link to nothing yet") << false;
    }

    void writesThroughSymbolicLinks()
    {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(QDir(dir.path()).mkdir("links"));
        const QString file = dir.filePath("real/out.wav");
        const QString link = dir.filePath("links/out.wav");
        if (existing)
            QVERIFY(writeBytes(file, kPrevious));
        // A relative link, resolved from the link's own folder.
        QVERIFY(QFile::link("../real/out.wav", link));

        AtomicFile output;
        QString error;
        QVERIFY2(output.open(link, &error), qPrintable(error));
        QCOMPARE(QFileInfo(output.temporaryPath()).absolutePath(), QFileInfo(file).absolutePath());
        QVERIFY(output.write(kOutput.constData(), kOutput.size(), &error));
        QVERIFY2(output.commit(&error), qPrintable(error));

        QCOMPARE(typeOf(link), mode_t(S_IFLNK));
        QCOMPARE(fileBytes(file), kOutput);
        QCOMPARE(entries(dir.filePath("real")), QStringList{"out.wav"});
        QCOMPARE(entries(dir.filePath("links")), QStringList{"out.wav"});
    }

    // A named pipe with a reader and a character device take the output in
    // place and are still what they were afterwards.
    void writesIntoPipesAndCharacterDevices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe with a reader") << "fifo";
        QTest::newRow("null device") << "null";
    }

    void writesIntoPipesAndCharacterDevices()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath("out");
        const QByteArray native = QFile::encodeName(target);
        PipeReader reader;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
            // The reader is there before the writer opens, as with "cat pipe &".
            QVERIFY(reader.start(target));
        } else if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            QSKIP("device nodes can be made only as root");
        }
        const mode_t type = typeOf(target);

        const QString error = writeWhole(target);
        const QByteArray received = reader.finish();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(typeOf(target), type);
        QCOMPARE(entries(dir.path()), QStringList{"out"});
        if (kind == "fifo")
            QCOMPARE(received, kOutput);
    }

    // What cannot take the output is refused with a reason, at once, and left as it was.
    void refusesWhatCannotTakeTheOutput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("named pipe nobody reads") << "fifo" << "no program is reading from the named pipe";
        QTest::newRow("socket") << "socket" << "it is a socket, not a regular file";
        QTest::newRow("block device") << "block" << "it is a block device, not a regular file";
        QTest::newRow("read-only file") << "read-only" << "it is read-only";
        QTest::newRow("folder") << "folder" << "it is a folder";
        QTest::newRow("link loop") << "loop" << "its symbolic links form a loop";
        // clang-format on
    }

    void refusesWhatCannotTakeTheOutput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Open to everyone: an ordinary user writes the read-only case.
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        const QString target = dir.filePath("out");
        const QByteArray native = QFile::encodeName(target);
        int socketFd = -1;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0666), 0);
            QCOMPARE(::chmod(native.constData(), 0666), 0); // whatever the umask
        } else if (kind == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (size_t(native.size()) >= sizeof address.sun_path)
                QSKIP("the temporary folder's path is too long for a socket");
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else if (kind == "block") {
            if (::mknod(native.constData(), S_IFBLK | 0666, makedev(7, 0)) != 0)
                QSKIP("device nodes can be made only as root");
        } else if (kind == "read-only") {
            QVERIFY(writeBytes(target, kPrevious));
            QVERIFY(QFile::setPermissions(target,
                                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        } else if (kind == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("out"));
        } else if (kind == "loop") {
            QVERIFY(QFile::link("out", target));
        }
        const mode_t type = typeOf(target);

        QString problem, error;
        {
            OrdinaryUser user;
            problem = AtomicFile::targetProblem(target);
            error = writeWhole(target);
        }
        if (socketFd >= 0)
            ::close(socketFd);
        // Whether a pipe has a reader shows only when it is opened.
        QCOMPARE(problem, kind == "fifo" ? QString() : reason);
        QCOMPARE(error, reason);
        QCOMPARE(typeOf(target), type);
        QCOMPARE(entries(dir.path()), QStringList{"out"});
        if (kind == "read-only")
            QCOMPARE(fileBytes(target), kPrevious);
    }

    // A device that takes no data fails the write with the system's reason.
    void fullDeviceFailsTheWrite()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("out");
        if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            QSKIP("device nodes can be made only as root");
        QCOMPARE(writeWhole(target), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QCOMPARE(typeOf(target), mode_t(S_IFCHR));
    }

    // The temporary file carries the writer's process id, but a writer's life
    // is told by the lock it holds on its file: opening an output removes the
    // files no writer holds (whatever their number names now), keeps a live
    // writer's, and touches nothing else.
    void removesLeftoversOfEndedWriters()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("out.wav");
        const QString dead = AtomicFile::temporaryName("out.wav", deadPid(), 0x1234abcd);
        const QString otherDead = AtomicFile::temporaryName("other name.mp3", deadPid(), 0xdeadbeef);
        const QString numberTaken = AtomicFile::temporaryName("out.wav", getppid(), 0x00000001);
        const QStringList lookAlikes{".out.wav.1a2b3c4d.part", "out.wav.part", ".out.wav.12x.1234abcd.part",
                                     ".out.wav." + QString::number(deadPid()) + ".1234abcd.part.bak"};
        for (const QString &name : QStringList{dead, otherDead, numberTaken} + lookAlikes)
            QVERIFY(writeBytes(dir.filePath(name), "left over"));

        AtomicFile liveWriter;
        QString error;
        QVERIFY2(liveWriter.open(dir.filePath("busy.wav"), &error), qPrintable(error));
        const QString live = QFileInfo(liveWriter.temporaryPath()).fileName();
        QVERIFY(liveWriter.write("partial", 7, &error));

        AtomicFile output;
        QVERIFY2(output.open(target, &error), qPrintable(error));
        const QString temporary = QFileInfo(output.temporaryPath()).fileName();
        QVERIFY2(QRegularExpression(QStringLiteral(R"(\A\.out\.wav\.%1\.[0-9a-f]{8}\.part\z)").arg(getpid()))
                     .match(temporary)
                     .hasMatch(),
                 qPrintable(temporary));
        QStringList expected = QStringList{live, temporary} + lookAlikes;
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        output.discard();
        expected.removeOne(temporary);
        QCOMPARE(entries(dir.path()), expected);
        QVERIFY2(liveWriter.commit(&error), qPrintable(error));
        QCOMPARE(fileBytes(dir.filePath("busy.wav")), QByteArray("partial"));
    }

    // A temporary file's name fits any target name of up to 255 bytes, in any
    // script: the target's name is cut short in it, at a character's boundary.
    void longNamesFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("255 bytes of ASCII") << QString(251, QLatin1Char('a')) + ".wav";
        QTest::newRow("83 CJK characters") << QString(83, QChar(0x97f3)) + ".wav";
        QTest::newRow("emoji, 4 bytes each") << QString::fromUtf8(QByteArray("\xf0\x9f\x8e\xb5").repeated(62)) + ".wav";
    }

    void longNamesFit()
    {
        QFETCH(QString, name);
        QVERIFY(QFile::encodeName(name).size() <= 255);
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        QCOMPARE(writeWhole(target), QString());
        QCOMPARE(entries(dir.path()), QStringList{name});
        QCOMPARE(fileBytes(target), kOutput);
        const QByteArray temporary = QFile::encodeName(AtomicFile::temporaryName(name, 2147483647, 0xffffffff));
        QVERIFY(temporary.size() <= 255);
        QVERIFY2(QString::fromUtf8(temporary).toUtf8() == temporary, temporary.constData());
    }

    // Existing::Keep gives the output the target's name only while no file has
    // it: one that appeared meanwhile stays, and the commit says so.
    void keepsAFileThatAppeared_data()
    {
        QTest::addColumn<bool>("appears");
        QTest::newRow("a file appears") << true;
        QTest::newRow("nothing appears") << false;
    }

    void keepsAFileThatAppeared()
    {
        QFETCH(bool, appears);
        QTemporaryDir dir;
        const QString target = dir.filePath("out.wav");
        AtomicFile output;
        QString error;
        QVERIFY2(output.open(target, &error, AtomicFile::Existing::Keep), qPrintable(error));
        QVERIFY(output.write(kOutput.constData(), kOutput.size(), &error));
        if (appears)
            QVERIFY(writeBytes(target, kPrevious));
        QCOMPARE(output.commit(&error), !appears);
        QCOMPARE(output.keptExisting(), appears);
        QCOMPARE(fileBytes(target), appears ? kPrevious : kOutput);
        QCOMPARE(entries(dir.path()), QStringList{"out.wav"});
    }

    // A set-user-ID or set-group-ID file that is replaced keeps its other
    // permissions, not those bits (root replacing a program).
    void replacedProgramLosesSetIdBits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("set-user-ID") << 04755;
        QTest::newRow("set-group-ID") << 02750;
        QTest::newRow("both, and sticky") << 07711;
    }

    void replacedProgramLosesSetIdBits()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString target = dir.filePath("program");
        QVERIFY(writeBytes(target, kPrevious));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);
        if ((before.st_mode & 06000) != (mode_t(mode) & 06000))
            QSKIP("this file system keeps no set-ID bits");
        QCOMPARE(writeWhole(target), QString());
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, before.st_mode & 01777);
        QCOMPARE(fileBytes(target), kOutput);
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
