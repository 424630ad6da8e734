// Outside bytes into the player engine: opened, where the window reads the
// frame count, sample frequency and bitrate, and decoded to the end. The decode runs the real path up to the writer and keeps
// the samples in memory, so that thousands of inputs go through a second. A
// decode must end with a final position equal to the frame count and exactly
// the reported samples, or with an error and nothing kept; the output path is
// never written.
#include "components/componenterror.h"
#include "engine/mpg123engine.h"
#include "engine/wavsink.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    static const QString in = path(QStringLiteral("in.mp3"));
    static const QString out = path(QStringLiteral("out.wav"));
    writeInput(in, data, size);
    const timespec before = folderChanged();

    const auto wav = std::make_shared<MemoryWav>();
    wav->keepSamples = false;
    Mpg123Engine engine;
    engine.setWavSinkFactory([wav] { return std::make_unique<MemoryWavSink>(wav); });
    // Opening for decoding is opening for playback and a check of the output
    // path; what the window reads after an open is read here.
    const qint16 status = engine.OpenFile(in, out);
    const qint32 frames = engine.FrameCount();
    const qint64 samples = engine.sampleCount();
    if (frames < 0)
        fail("negative frame count");
    if (status != 0 && (frames != 0 || engine.SampleFrequency() != 0 || engine.Bitrate() != 0))
        fail("a failed open left a description of the file");
    BoundedWait decode;
    bool failed = false;
    qint32 last = -1;
    QObject::connect(&engine, &PlayerEngine::PositionChanged, [&](qint32 frame) {
        if (frame < last || frame > frames)
            fail("decode position out of order or past the frame count");
        last = frame;
        if (frame == frames)
            decode.finish();
    });
    QObject::connect(&engine, &PlayerEngine::ErrorOccurred, [&](const QString &message) {
        if (message.isEmpty())
            fail("an error without a message");
        failed = true;
        decode.finish();
    });
    bool started = false;
    try {
        started = engine.Play() == 0;
    } catch (const ComponentError &error) {
        if (error.message().isEmpty())
            fail("Play threw an error without a message");
    }
    if (status == 0 && started) {
        if (!decode.wait(8000))
            fail("a decode gave neither its final position nor an error within 8 s");
    } else {
        decode.wait(0);
    }

    const bool complete = decode.done() && !failed && status == 0 && started;
    if (complete != wav->committed)
        fail(complete ? "a finished decode was not committed" : "a failed decode was committed");
    if (complete && wav->frames != samples)
        fail("a finished decode wrote other than the reported sample count");
    if (!(folderChanged() == before) || QFile::exists(out))
        fail("a decode into memory wrote a file");
    return 0;
}
