// Outside bytes into the player engine: opened for playback, where the window
// reads the frame count, sample frequency and bitrate, and opened for decoding
// into a WAV file, played to the end. A decode must end with a final position
// equal to the frame count or with an error, never leave a temporary file, and
// leave the WAV file only when it succeeded.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/playerengine.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QString in = path(QStringLiteral("in.mp3"));
    const QString out = path(QStringLiteral("out.wav"));
    QFile::remove(out);
    writeInput(in, data, size);

    RealComponentFactory factory;
    {
        std::unique_ptr<PlayerEngine> engine = factory.createPlayerEngine();
        const qint16 status = engine->OpenFile(in, QString());
        const qint32 frames = engine->FrameCount();
        if (frames < 0)
            fail("negative frame count");
        if (status != 0 && frames != 0)
            fail("a failed open left a frame count");
        (void)engine->SampleFrequency();
        (void)engine->Bitrate();
    }

    std::unique_ptr<PlayerEngine> engine = factory.createPlayerEngine();
    const qint16 status = engine->OpenFile(in, out);
    const qint32 frames = engine->FrameCount();
    BoundedWait decode;
    bool failed = false;
    qint32 last = -1;
    QObject::connect(engine.get(), &PlayerEngine::PositionChanged, [&](qint32 frame) {
        if (frame < last || frame > frames)
            fail("decode position out of order or past the frame count");
        last = frame;
        if (frame == frames)
            decode.finish();
    });
    QObject::connect(engine.get(), &PlayerEngine::ErrorOccurred, [&](const QString &message) {
        if (message.isEmpty())
            fail("an error without a message");
        failed = true;
        decode.finish();
    });
    bool started = false;
    try {
        started = engine->Play() == 0;
    } catch (const ComponentError &error) {
        if (error.message().isEmpty())
            fail("Play threw an error without a message");
    }
    if (status == 0 && started) {
        if (!decode.wait(8000))
            fail("a decode gave neither its final position nor an error within 8 s");
    } else {
        decode.wait(20);
    }
    engine.reset();

    const bool complete = decode.done() && !failed && status == 0 && started;
    if (complete != QFile::exists(out))
        fail(complete ? "a finished decode left no WAV file" : "a failed decode left a WAV file");
    if (!strayFiles({QStringLiteral("in.mp3"), QStringLiteral("out.wav")}).isEmpty())
        fail("a temporary file was left in the output folder");
    return 0;
}
