// decode: MP3 files into 16-bit WAV files through the player engine, as the
// converter window decodes them.
#include "batch.h"
#include "commands.h"
#include "scratch.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123engine.h"
#include "engine/shapingwavsink.h"
#include "fileio/filetext.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace cli;

// usageError takes the command to suggest from this first line: the text after its first space,
// cut at " [", so "Usage: mp3vantor32-cli decode [" must keep that shape for the hint to read
// "mp3vantor32-cli decode --help".
const char kDecodeUsage[] =
    "Usage: mp3vantor32-cli decode [OPTIONS] IN.mp3 OUT.wav\n"
    "       mp3vantor32-cli decode [OPTIONS] --output-dir DIR IN.mp3...\n"
    "Decodes MP3 files into 16-bit WAV files, as the converter window does. An\n"
    "output appears only when complete; a file already there is replaced.\n"
    "IN may be - (standard input: it is read into a temporary file first) and OUT\n"
    "may be - (standard output; the summary goes to stderr). Into a pipe the WAV\n"
    "goes out as it is decoded, its header giving the length the MP3 promises;\n"
    "into a file it is made whole first, then copied out.\n"
    "  --output-dir DIR  write DIR/NAME.wav for each input NAME.mp3\n"
    "  -j, --jobs N      run N decodes at once (default: the number of cores)\n"
    "  --threads N       decode each file on N threads at once, split at frame\n"
    "                    boundaries, the output byte for byte the same (default:\n"
    "                    the cores shared among the decodes at once; 1, and\n"
    "                    always into a pipe: one pass)\n"
    "  -n, --no-clobber  keep an output that exists already (reported as skipped)\n"
    "  --mono            mix the channels down to one\n"
    "  --rate HZ         convert to HZ samples a second (8000 to 192000, libsoxr)\n"
    "  --from FRAME      start at MPEG frame FRAME, as the player's position counts\n"
    "                    (0 the first; frame N starts at sample N x 1152 at 32 to\n"
    "                    48 kHz, N x 576 below), sample-exact\n"
    "  --seconds S       keep S seconds (S x the rate samples, rounded; default: to\n"
    "                    the end)\n"
    "  -q, --quiet       no progress bar, no summary\n"
    "  -v, --verbose     stream details on stderr\n"
    "  -h, --help        this text\n"
    "  --version         the versions of the program and its libraries\n";

namespace {

// Filled once by runDecode from the parsed words, then copied into every DecodeConversion of the
// batch, so each decode sees the same settings.
struct DecodeOptions {
    // runDecode replaces 0 before any decode starts; for example, 8 cores, 3 inputs and --jobs 4
    // give 8 / min(3, 4) = 2 threads per decode.
    int threads = 0; // per decode; 0: the cores shared among the decodes at once
    bool mono = false;
    int rate = 0; // 0: the file's own
    Trim trim;
    bool verbose = false;
};

// The engine's writer under --no-clobber: a file that appears at the output's
// name while decoding is kept, and `kept` says so.
class KeepingWavSink final : public WavSink {
public:
    // The writer is built to keep a file that already exists; `kept` points into the owning
    // DecodeConversion, which declares it before its engine so it is still alive while the
    // engine's writer runs.
    explicit KeepingWavSink(std::atomic<bool> *kept) : m_writer(AtomicFile::Existing::Keep), m_kept(kept) {}

    bool open(const QString &target, int rate, int channels, qint64 frames, QString *reason) override
    {
        return m_writer.open(target, rate, channels, frames, reason);
    }
    bool write(const int16_t *samples, qint64 count, QString *reason) override
    {
        return m_writer.write(samples, count, reason);
    }
    bool commit(QString *reason) override
    {
        // The flag is stored whether or not the commit succeeds: the ErrorOccurred handler reads
        // it to report a kept file as skipped rather than as a failure.
        const bool committed = m_writer.commit(reason);
        m_kept->store(m_writer.keptExisting());
        return committed;
    }

private:
    AtomicWavWriter m_writer;
    std::atomic<bool> *m_kept;
};

class DecodeConversion final : public Conversion {
public:
    DecodeConversion(const BatchItem &item, const DecodeOptions &options, Scratch *scratch)
        : Conversion(item, QStringLiteral("decode"), scratch),
          m_options(options)
    {
    }

    // For example, position 500 of 2000 frames gives 0.25; before begin has read the frame count
    // it stays 0.
    double progress() const override { return m_frames > 0 ? double(m_position) / m_frames : 0.0; }

private:
    // Into a pipe the WAV goes out as it is decoded; one for a descriptor that
    // is a file is made whole first.
    bool streams() const { return m_item.streams; }

    // --mono, --rate, --from and --seconds, done by the engine's writer as the
    // samples are decoded.
    WavShaping shaping() const
    {
        // Needs the engine's rate and samples per frame, so it is only meaningful after OpenFile;
        // begin and finish both call it and must get the same span.
        WavShaping shaping;
        shaping.mono = m_options.mono;
        shaping.rate = m_options.rate;
        // Worked example: --from 100 at 1152 samples a frame starts at sample 115200; --seconds
        // 2.5 at 44100 Hz keeps llround(110250.0) = 110250 samples.
        if (m_options.trim.given) {
            // Frame n starts at sample n * samples-per-frame of the gapless
            // audio, as the engine's positions count (delay and padding trimmed).
            shaping.first = qint64(m_options.trim.from) * m_engine.samplesPerFrame();
            if (m_options.trim.seconds)
                shaping.count = std::llround(*m_options.trim.seconds * m_engine.sampleRate());
        }
        return shaping;
    }

    void begin() override
    {
        // Output to a descriptor (such as standard output) is decoded into a temporary WAV; an
        // empty name returns here before the engine is opened.
        const bool toDescriptor = m_item.descriptor >= 0;
        m_decoded = toDescriptor ? temporaryFile(QStringLiteral("decoded"), QStringLiteral(".wav")) : m_item.output;
        if (m_decoded.isEmpty())
            return;
        if (m_decoded != m_item.output)
            m_outputStandIn = m_decoded; // never made when streaming: it names the output in messages
        // Into a pipe the WAV flows in order as it is decoded, from the first
        // frame on: one pass, since segments decoded ahead would hold the
        // first bytes back.
        m_engine.setDecodeThreads(streams() ? 1 : m_options.threads);
        // A nonzero answer from OpenFile ends this item with the engine's own reason.
        if (m_engine.OpenFile(m_item.source, m_decoded) != 0)
            return fail(m_engine.openFailure());
        m_frames = m_engine.FrameCount();
        // --from equal to the frame count is let through; only a frame past the end fails, e.g.
        // 2001 for a file of 2000 frames.
        if (m_options.trim.from > m_frames)
            return failBecause(QStringLiteral("--from %1 lies past its end (it has %2 frames)")
                                   .arg(m_options.trim.from)
                                   .arg(m_frames));
        // The writer is made when the decode starts, once the file's rate and
        // frame length (which place the span) are known.
        m_engine.setWavSinkFactory(
            [this, shaping = shaping(), stream = streams() ? outputStream() : nullptr]() -> std::unique_ptr<WavSink> {
                // One writer of three: onto the output stream when streaming, one that keeps an
                // existing file only when writing straight to the output's name under
                // --no-clobber, else the default. A temporary file never needs keeping.
                std::unique_ptr<WavSink> writer;
                if (stream)
                    writer = std::make_unique<AtomicWavWriter>(stream);
                else if (m_decoded == m_item.output && m_item.keepExisting)
                    writer = std::make_unique<KeepingWavSink>(&m_kept);
                else
                    writer = std::make_unique<AtomicWavWriter>();
                // Without --mono, --rate or a trim, the writer gets the samples unchanged;
                // otherwise ShapingWavSink sits in front of it.
                if (shaping.none())
                    return writer;
                return std::make_unique<ShapingWavSink>(std::move(writer), shaping);
            });
        if (m_options.verbose)
            message(QStringLiteral("%1: MPEG audio, %2 Hz, %3 channel(s), %4 bit/s on average, %5 frames, %6 s")
                        .arg(m_item.input)
                        .arg(m_engine.sampleRate())
                        .arg(m_engine.channels())
                        .arg(qint64(m_engine.Bitrate()) * 1000)
                        .arg(m_frames)
                        .arg(double(m_engine.sampleCount()) / std::max(m_engine.sampleRate(), 1)));
        // Each position report updates progress; when it reaches the last frame, finish is queued
        // with a zero timer, so it runs after this handler returns instead of inside the engine's
        // signal.
        QObject::connect(&m_engine, &PlayerEngine::PositionChanged, &m_engine, [this](qint32 frame) {
            m_position = frame;
            if (frame == m_frames)
                QTimer::singleShot(0, &m_engine, [this] { finish(); });
        });
        // Under --no-clobber an error after the writer kept an existing file means the output was
        // already there, so the item is skipped rather than failed.
        QObject::connect(&m_engine, &PlayerEngine::ErrorOccurred, &m_engine,
                         [this](const QString &message) { m_kept ? skip() : fail(message); });
        m_engine.Play();
    }

    void finish()
    {
        const WavShaping shaping = this->shaping();
        const int rate = m_engine.sampleRate();
        // The summary's counts come from the same shaping as the writer, so they describe the WAV
        // that was written, not the MP3.
        const qint64 samples = shaping.outputFrames(m_engine.sampleCount(), rate);
        const int channels = shaping.outputChannels(m_engine.channels());
        const QString result = m_decoded;
        // A descriptor that is not a pipe receives the finished temporary WAV in one copy; if that
        // copy fails, finish returns without succeeding.
        if (m_item.descriptor >= 0 && !streams() && !sendToDescriptor(result))
            return;
        // A damaged file is decoded whole, past the damage: say what was left out.
        if (const qint64 skipped = m_engine.skippedBytes(); skipped > 0)
            message(QStringLiteral("%1 is damaged: %2 bytes that are not audio were skipped")
                        .arg(FileText::quoted(m_item.input))
                        .arg(skipped));
        // durationSeconds is samples over the output rate, e.g. 110250 at 44100 Hz gives 2.5; a
        // rate of 0 gives 0 rather than a division.
        succeed({{"command", "decode"},
                 {"status", "done"},
                 {"input", m_item.input},
                 {"output", m_item.output},
                 {"frames", m_frames},
                 {"samples", samples},
                 {"sampleRate", shaping.outputRate(rate)},
                 {"channels", channels},
                 {"durationSeconds", rate > 0 ? double(samples) / shaping.outputRate(rate) : 0.0},
                 {"elapsedSeconds", elapsedSeconds()}});
    }

    DecodeOptions m_options;
    // Declared before m_engine, so it is destroyed after it, as members go in reverse order; the
    // engine's writer holds a pointer to it.
    std::atomic<bool> m_kept{false}; // by the engine's writer; outlives the engine
    Mpg123Engine m_engine;
    QString m_decoded;
    qint32 m_frames = 0;
    qint32 m_position = 0;
};

} // namespace

// Order of steps: parse the words, let --help or --version end the command, check --rate,
// --threads and the trim, plan the batch, share the cores, then run it. A bad value ends with
// WrongUsage before any file is touched.
int runDecode(const QStringList &words, Output output)
{
    Arguments arguments;
    QList<OptionSpec> specs = commonOptions();
    // Each value-taking option is also read by firstSlip, so a misspelt "-rate" is caught rather
    // than read as "-r ate".
    specs += {{"output-dir", 0, true}, {"jobs", 'j', true}, {"threads", 0, true}, {"no-clobber", 'n', false},
              {"mono", 0, false},      {"rate", 0, true},   {"from", 0, true},    {"seconds", 0, true}};
    if (const QString problem = parseArguments(words, specs, &arguments); !problem.isEmpty())
        return usageError(problem, kDecodeUsage);
    if (const std::optional<int> status = commonActions(arguments, kDecodeUsage, &output))
        return *status;
    DecodeOptions options;
    options.mono = arguments.has(QStringLiteral("mono"));
    options.verbose = output.verbose;
    if (arguments.has(QStringLiteral("rate"))) {
        // A rate outside 8000 to 192000 or a non-number gives a usage error naming the word given.
        const std::optional<int> rate = parseInt(arguments.value(QStringLiteral("rate")), 8000, 192000);
        if (!rate)
            return usageError(QStringLiteral("--rate takes samples a second from 8000 to 192000, not \"%1\"")
                                  .arg(arguments.value(QStringLiteral("rate"))),
                              kDecodeUsage);
        options.rate = *rate;
    }
    if (arguments.has(QStringLiteral("threads"))) {
        // Only 1 to 64 is taken; with no --threads, 0 stays until the batch size is known.
        const std::optional<int> threads = parseInt(arguments.value(QStringLiteral("threads")), 1, 64);
        if (!threads)
            return usageError(QStringLiteral("--threads takes a number of threads from 1 to 64, not \"%1\"")
                                  .arg(arguments.value(QStringLiteral("threads"))),
                              kDecodeUsage);
        options.threads = *threads;
    }
    if (const QString problem = parseTrim(arguments, &options.trim); !problem.isEmpty())
        return usageError(problem, kDecodeUsage);
    Scratch scratch;
    QList<BatchItem> items;
    BatchSettings settings;
    settings.command = "decode";
    // planBatch builds the items and settings from the positional words and --output-dir; a status
    // from it ends the command, for instance on a usage error.
    if (const std::optional<int> status = planBatch(arguments, kDecodeUsage, QStringLiteral("decode"),
                                                    QStringLiteral(".wav"), &scratch, &output, &items, &settings))
        return *status;
    if (options.threads == 0) // each decode of the batch gets its part of the cores
        options.threads = std::max(1, defaultJobs() / int(std::clamp<qsizetype>(items.size(), 1, settings.jobs)));
    // The factory captures options and scratch by reference; both live in this frame for the whole
    // of runBatch, and each conversion copies the options.
    return runBatch(
        items, settings,
        [&](const BatchItem &item) { return std::make_unique<DecodeConversion>(item, options, &scratch); }, output);
}
