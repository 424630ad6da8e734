// The player with its audio module missing, cut short (a 64 KiB head of the
// real one), not a library, or not this build's (another build string, another
// layout version of its entry, another mark on its entry). This test program, copied into a folder
// laid out as installed with the module beside it, runs itself as the player
// (the real main window and components, offscreen, the file chooser answered
// in place of a person) and clicks the eject picture: the window stays, the
// message names the module and what is wrong with it, and once the real
// module is put in place the next click loads the track.
//
// And the real module's parts seen through the program's own interfaces: one
// meta-object per interface in the process, so qobject_cast and typed
// connections reach across the module's edge.
#include "app/lazyparts.h"
#include "components/audioparts.h"
#include "components/componenterror.h"
#include "fileio/runtimelibrary.h"
#include "player/form1.h"
#include "player/picturecontrol.h"
#include "support/scriptedfactory.h"
#include "support/testaudio.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// The player's side: ARGUMENTS are the track and the real module.
int runAsPlayer(const QString &track, const QString &goodModule)
{
    BasicWindowFixture<ScriptedFactory> f;
    auto *form = f.show<Form1>(WindowId::Form1);
    if (!form)
        return 10;
    f.factory.choosers.first()->answers = {track, track};
    QTest::mouseClick(form->Image8, Qt::LeftButton);
    QCoreApplication::processEvents();
    if (!form->isVisible() || AudioModule::isLoaded())
        return 11;
    std::printf("first: %s\n", qPrintable(form->Label4->text()));
    // Play reports, the window stays.
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    QCoreApplication::processEvents();
    std::fflush(stdout);

    // The real module in its place (a new file, as an installer writes it),
    // and the next try loads the track.
    const QString module = AudioModule::path();
    QFile::remove(module);
    if (!QFile::copy(goodModule, module))
        return 12;
    QTest::mouseClick(form->Image8, Qt::LeftButton);
    if (!AudioModule::isLoaded())
        return 13;
    std::printf("second: %s\n", qPrintable(form->Label4->text()));
    return 0;
}

} // namespace

class TestAudioModule : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_track;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_track = m_dir.filePath("tone.mp3");
        QVERIFY(testaudio::encodeSineMp3(m_track, 44100, 2, 2.0, 128, false, true).ok);
    }

    void brokenModule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        // clang-format off
        QTest::newRow("missing") << "missing" << "it is missing";
        QTest::newRow("cut short") << "cut short" << "it is cut short (65536 bytes";
        QTest::newRow("another build") << "another build" << "it is from another build (build 0.0+another";
        QTest::newRow("not a library") << "text" << "it is not a shared library";
        // clang-format on
        QTest::newRow("another entry version")
            << "another entry version"
            << QStringLiteral("it is from another build (entry version %1; this program needs %2)")
                   .arg(kAudioPartsAbiVersion + 1)
                   .arg(kAudioPartsAbiVersion);
        // clang-format off
        QTest::newRow("another mark") << "another mark" << "it is not this program's audio module (its entry bears another mark)";
        // clang-format on
    }
    void brokenModule()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        const QString root = m_dir.filePath(kind);
        const QString bin = root + "/bin";
        const QString moduleDir = QDir::cleanPath(bin + "/" VANTOR_AUDIO_MODULE_DIR);
        QVERIFY(QDir().mkpath(moduleDir) && QDir().mkpath(bin));
        const QString program = bin + "/player";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        const QString module = moduleDir + "/vantor_audio.so";
        if (kind == "cut short")
            QVERIFY(writeBytes(module, fileBytes(VANTOR_AUDIO_MODULE).left(64 * 1024)));
        else if (kind == "another build")
            QVERIFY(QFile::copy(VANTOR_OTHER_BUILD_MODULE, module));
        else if (kind == "another entry version")
            QVERIFY(QFile::copy(VANTOR_OTHER_ABI_MODULE, module));
        else if (kind == "another mark")
            QVERIFY(QFile::copy(VANTOR_OTHER_MAGIC_MODULE, module));
        else if (kind == "text")
            QVERIFY(writeBytes(module, "INPUT(-lvantor_audio)\n"));

        QProcess player;
        player.start(program, {"--as-player", m_track, VANTOR_AUDIO_MODULE});
        QVERIFY(player.waitForFinished(60000));
        const QByteArray out = player.readAllStandardOutput();
        const QByteArray errors = player.readAllStandardError();
        QVERIFY2(player.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(player.exitCode() == 0,
                 qPrintable(QStringLiteral("status %1: %2").arg(player.exitCode()).arg(errors)));
        QCOMPARE(out, QByteArray("first: 0\nsecond: 44\n"));
        const QString message =
            QStringLiteral("The program's audio module \"%1\" cannot be used: %2").arg(module, problem);
        QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
    }

    // The parts the module makes are the program's interfaces: the same
    // meta-object (a copy of its own would make qobject_cast answer null and
    // a typed connection fail), and the stand-in hands their signals on.
    void partsAreTheProgramsInterfaces()
    {
        RuntimeLibrary module;
        QVERIFY2(module.open(QStringLiteral(VANTOR_AUDIO_MODULE)), qPrintable(module.errorString()));
        auto *entry = module.symbol<AudioPartsEntry>(VANTOR_AUDIO_PARTS_ENTRY);
        QVERIFY2(entry, qPrintable(module.errorString()));
        const AudioParts *parts = entry();
        QCOMPARE(parts->magic, kAudioPartsMagic);
        QCOMPARE(parts->abiVersion, kAudioPartsAbiVersion);
        QCOMPARE(QByteArray(parts->build), QByteArray(VANTOR_AUDIO_BUILD));

        std::unique_ptr<QObject> engine(parts->createPlayerEngine());
        std::unique_ptr<QObject> encoder(parts->createEncoder());
        QVERIFY(engine && encoder);
        QCOMPARE(engine->metaObject()->superClass(), &PlayerEngine::staticMetaObject);
        QCOMPARE(encoder->metaObject()->superClass(), &Encoder::staticMetaObject);
        auto *asEngine = qobject_cast<PlayerEngine *>(engine.get());
        QVERIFY(asEngine && !qobject_cast<Encoder *>(engine.get()));
        QVERIFY(qobject_cast<Encoder *>(encoder.get()));
        QVERIFY(QObject::connect(asEngine, &PlayerEngine::PositionChanged, this, [] {}));

        // An error thrown in the module is the program's ComponentError.
        bool caught = false;
        try {
            asEngine->Pause();
        } catch (const ComponentError &error) {
            caught = !error.message().isEmpty();
        }
        QVERIFY(caught);
        engine.reset();
        encoder.reset();
        module.keepLoaded(); // as the program keeps it

        // Through the stand-in: a decode's reports reach the stand-in's own signal.
        LazyPlayerEngine lazy;
        QSignalSpy positions(&lazy, &PlayerEngine::PositionChanged);
        QCOMPARE(lazy.OpenFile(m_track, m_dir.filePath("tone.wav")), qint16(0));
        QVERIFY(AudioModule::isLoaded());
        const qint32 frames = lazy.FrameCount();
        QVERIFY(frames > 0);
        QCOMPARE(lazy.Play(), qint16(0));
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(0).toInt() == frames, 60000);
    }

    // The loader's own answers for a library that is not there or lacks a symbol.
    void runtimeLibraryErrors()
    {
        RuntimeLibrary library;
        QVERIFY(!library.open(QStringLiteral("libvantor-no-such-library.so.0")));
        QVERIFY2(library.errorString().contains("libvantor-no-such-library.so.0"), qPrintable(library.errorString()));
        QVERIFY(!library.open(m_dir.filePath("no-such-module.so")));
        QCOMPARE(library.errorString(), QStringLiteral("it is missing"));
        QVERIFY(!library.open(m_dir.path()));
        QCOMPARE(library.errorString(), QStringLiteral("it is not a file"));

        QVERIFY2(library.open(QStringLiteral(VANTOR_OTHER_BUILD_MODULE)), qPrintable(library.errorString()));
        QVERIFY(library.symbol<AudioPartsEntry>(VANTOR_AUDIO_PARTS_ENTRY));
        QVERIFY(!library.symbol<void()>("vantor_no_such_symbol"));
        QVERIFY2(library.errorString().contains("vantor_no_such_symbol"), qPrintable(library.errorString()));
        RuntimeLibrary moved(std::move(library));
        QVERIFY(moved.isOpen() && !library.isOpen());
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--as-player") == 0) {
        QApplication app(argc, argv);
        return runAsPlayer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestAudioModule test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiomodule.moc"
