// Outside bytes into the encoder as a WAV file, driven as the encoder window
// drives it: a sample rate and bitrate, Open, Encode, then the final progress
// report or a failure. Whatever happens, no temporary file stays behind, and
// the MP3 file exists only when the encoding finished.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QString in = path(QStringLiteral("in.wav"));
    const QString out = path(QStringLiteral("out.mp3"));
    QFile::remove(out);
    writeInput(in, data, size);

    // The window's choices, picked from the input's length so that one input
    // always takes the same path.
    static const qint32 rates[] = {0, 32000, 44100};
    static const qint32 bitRates[] = {0, 32000, 64000, 128000, 256000};

    RealComponentFactory factory;
    std::unique_ptr<Encoder> encoder = factory.createEncoder();
    if (const qint32 rate = rates[size % 3])
        encoder->setSampleRate(rate);
    if (const qint32 bitRate = bitRates[(size / 3) % 5])
        encoder->setBitRate(bitRate);
    encoder->Open(in, out);

    BoundedWait encoding;
    bool failed = false;
    qint32 last = -1;
    QObject::connect(encoder.get(), &Encoder::EncodeProgress, [&](qint32 done) {
        if (done < last)
            fail("encode progress went backwards");
        last = done;
        if (done == encoder->GetFrameCount())
            encoding.finish();
    });
    QObject::connect(encoder.get(), &Encoder::ErrorOccurred, [&](const QString &message) {
        if (message.isEmpty())
            fail("a failure without a message");
        failed = true;
        encoding.finish();
    });
    bool started = false;
    try {
        encoder->Encode();
        started = true;
    } catch (const ComponentError &error) {
        if (error.message().isEmpty())
            fail("Encode threw an error without a message");
    }
    if (started && !encoding.wait(8000))
        fail("an encoding gave neither its final progress nor a failure within 8 s");
    encoder.reset();

    const bool complete = started && encoding.done() && !failed;
    if (complete != QFile::exists(out))
        fail(complete ? "a finished encoding left no MP3 file" : "a failed encoding left an MP3 file");
    if (!strayFiles({QStringLiteral("in.wav"), QStringLiteral("out.mp3")}).isEmpty())
        fail("a temporary file was left in the output folder");
    return 0;
}
