// encode: WAV, AIFF, FLAC and other sound files into MPEG-1 Layer III files through the encoder object, as
// the encoder window encodes them, with the options users of lame expect.
#include "batch.h"
#include "commands.h"
#include "scratch.h"

#include "components/componenterror.h"
#include "encoder/lameencoder.h"
#include "core/resampler.h"
#include "encoder/wavreader.h"
#include "tags/tagwriter.h"

#include <QRegularExpression>
#include <QTimer>

#include <cmath>

using namespace cli;

// The text usageError prints after every problem runEncode finds, and the one main's help command
// prints for "help encode".
const char kEncodeUsage[] =
    "Usage: mp3vantor32-cli encode [OPTIONS] IN.wav OUT.mp3\n"
    "       mp3vantor32-cli encode [OPTIONS] --output-dir DIR IN.wav...\n"
    "Encodes sound files into MPEG-1 Layer III files with a Xing/LAME header, as the\n"
    "encoder window does. An output appears only when complete; a file already\n"
    "there is replaced.\n"
    "IN is a WAV, AIFF or AIFF-C, FLAC, CAF, AU or Wave64 file, told by its\n"
    "contents, not its name.\n"
    "IN may be - (standard input: any of these libsndfile reads; it is read into a\n"
    "temporary file first) and OUT may be - (standard output; the summary goes to\n"
    "stderr). Into a pipe the MP3 goes out as it is encoded, without the Xing/LAME\n"
    "header frame and the tag, known only at the end; into a file it is made whole\n"
    "first, then copied out.\n"
    "  --output-dir DIR  write DIR/NAME.mp3 for each input NAME.wav (or NAME.flac...)\n"
    "  -j, --jobs N      run N encodings at once (default: the number of cores)\n"
    "  --threads N       encode each file on N cores at once (default: the cores,\n"
    "                    shared out among the encodings running at the time;\n"
    "                    1: one core, as lame does); files longer than two\n"
    "                    segments (about 40 s) are split, shorter ones take\n"
    "                    one core\n"
    "  -n, --no-clobber  keep an output that exists already (reported as skipped)\n"
    "  --rate HZ         32000, 44100 or 48000 (default: the input's rate when it\n"
    "                    is one of these, else 44100)\n"
    "  -b, --bitrate B   constant bitrate in kbit/s (128 or 128k, the default) or in\n"
    "                    bit/s (128000); LAME takes the nearest it offers\n"
    "  -V, --vbr Q       variable bitrate at LAME's VBR quality Q, 0 (best) to 9\n"
    "                    (-V2, -V 2 and --vbr 2 alike)\n"
    "  --quality Q       LAME's algorithm quality, 0 (best, slowest) to 9\n"
    "  --mono            a one-channel MP3 (stereo input is mixed down)\n"
    "  --title TEXT, --artist TEXT, --album TEXT, --year YEAR, --track N[/TOTAL],\n"
    "  --comment TEXT    an ID3v2.4 tag (UTF-8), written before the file appears\n"
    "  --id3v2.3         the tag as ID3v2.3 (UTF-16), for older players\n"
    "  --id3v1           an ID3v1.1 tag at the end as well (Latin-1, 30 characters;\n"
    "                    what Latin-1 lacks becomes ?)\n"
    "  --replaygain      work out the track's ReplayGain (1.0) and peak, and write\n"
    "                    them into the LAME header and as REPLAYGAIN_TRACK_GAIN and\n"
    "                    REPLAYGAIN_TRACK_PEAK in the ID3v2 tag\n"
    "  -q, --quiet       no progress bar, no summary\n"
    "  -v, --verbose     stream details on stderr\n"
    "  -h, --help        this text\n"
    "  --version         the versions of the program and its libraries\n"
    "Single letters combine (-qn); -- ends the options, for names beginning with -.\n";

namespace {

// A bitrate as lame takes it (128, 128k: kbit/s) or in bit/s (128000).
std::optional<int> parseBitRate(QString text)
{
    // A trailing k or K forces kbit/s and is removed before the number is read.
    const bool kilo = text.endsWith(QLatin1Char('k'), Qt::CaseInsensitive);
    if (kilo)
        text.chop(1);
    const std::optional<int> number = parseInt(text, 1, 1000000);
    if (!number)
        return std::nullopt;
    // Bare numbers under 1000 count as kbit/s, so 128 and 128k both give 128000, while 128000 is
    // returned unchanged as bit/s; a k value above 1000, such as 2000k, is refused rather than
    // giving more than 1000000.
    if (kilo || *number < 1000)
        return *number <= 1000 ? std::optional<int>(*number * 1000) : std::nullopt;
    return number;
}

// Filled and checked once by runEncode, then copied into each EncodeConversion, so every file of a
// batch is encoded with the same settings.
struct EncodeOptions {
    // 0 leaves the encoder's own rate: begin calls setSampleRate only for a positive value,
    // likewise setBitRate for bitRate.
    int rate = 0;
    int bitRate = 0;
    // -1 means constant bitrate; once --vbr is given it holds 0 to 9, and begin and finish test
    // vbr >= 0 to tell VBR from CBR.
    int vbr = -1;
    // -1 when --quality is absent; begin passes it to setAlgorithmQuality either way.
    int quality = -1;
    bool mono = false;
    int threads = 0; // per encoding; 0: the cores shared out among the batch's jobs
    // Empty texts for tag options not given; whether tags is empty, together with replayGain,
    // decides whether begin installs a finisher.
    TagTexts tags;
    TagForms tagForms;
    bool replayGain = false;
    bool verbose = false;
};

// The ReplayGain texts players read from TXXX frames: "-6.52 dB", "0.988251".
QList<QPair<QString, QString>> replayGainTexts(const ReplayGainAnalysis::Result &gain)
{
    // The %+ format always writes a sign, so a gain of -6.524 gives "-6.52 dB" and 3.1 gives
    // "+3.10 dB"; a peak of 0.98825149 gives "0.988251".
    return {{QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QString::asprintf("%+.2f dB", gain.gainDb)},
            {QStringLiteral("REPLAYGAIN_TRACK_PEAK"), QString::asprintf("%.6f", gain.peak)}};
}

// One batch item: begin sets up a LameEncoder from the options and starts it, progress follows its
// frame reports, and finish, called after the last one, builds the JSON summary; errors end the
// item through fail or skip.
class EncodeConversion final : public Conversion {
public:
    EncodeConversion(const BatchItem &item, const EncodeOptions &options, Scratch *scratch)
        : Conversion(item, QStringLiteral("encode"), scratch),
          m_options(options)
    {
    }

    // The share of frames reported so far, e.g. 500 of 2000 gives 0.25; stays 0 until begin has
    // read the frame count, which also keeps the division away from zero.
    double progress() const override { return m_total > 0 ? double(m_position) / m_total : 0.0; }

private:
    void begin() override
    {
        m_target = m_item.output;
        // A descriptor of 0 or more means the MP3 goes to an open descriptor, not to the output
        // path: the encoder writes a temporary file instead, which finish copies out unless the
        // item streams.
        if (m_item.descriptor >= 0) {
            m_target = m_outputStandIn = temporaryFile(QStringLiteral("encoded"), QStringLiteral(".mp3"));
            // No temporary file could be made, so begin stops before the encoder is set up or
            // opened.
            if (m_target.isEmpty())
                return;
            // Into a pipe the MP3 goes out frame by frame, without the header
            // frame and the tag, which are known only at the end.
            if (m_item.streams)
                m_encoder.setStream(outputStream());
        }
        // Every setting goes in before Open and Encode below, the order this method keeps.
        if (m_options.rate > 0)
            m_encoder.setSampleRate(m_options.rate);
        if (m_options.bitRate > 0)
            m_encoder.setBitRate(m_options.bitRate);
        m_encoder.setVbrQuality(m_options.vbr);
        m_encoder.setAlgorithmQuality(m_options.quality);
        m_encoder.setMono(m_options.mono);
        m_encoder.setThreads(m_options.threads);
        m_encoder.setAcceptOtherFormats(true);
        // With --no-clobber the encoder keeps an existing output; the ErrorOccurred handler below
        // then turns its error into a skip.
        m_encoder.setKeepExisting(m_item.keepExisting);
        m_encoder.setReplayGain(m_options.replayGain);
        // Without tags and without --replaygain no finisher is set, so nothing is written into the
        // finished file.
        if (!m_options.tags.isEmpty() || m_options.replayGain) {
            // Runs on the encoder's thread; m_gain is read once the encoding has ended.
            m_encoder.setFinisher(
                [this](const QString &path, const std::optional<ReplayGainAnalysis::Result> &gain, QString *reason) {
                    // A copy per call, so the shared options keep no gain texts between files.
                    TagTexts tags = m_options.tags;
                    // Written on the encoder's thread; finish reads it only after the last
                    // progress report.
                    m_gain = gain;
                    if (gain)
                        tags.userTexts = replayGainTexts(*gain);
                    // With nothing to write the finisher reports success; otherwise writeTags'
                    // result decides, and reason carries its explanation.
                    return tags.isEmpty() || writeTags(path, tags, m_options.tagForms, reason);
                });
        }
        m_encoder.Open(m_item.source, m_target);
        QObject::connect(&m_encoder, &Encoder::EncodeProgress, &m_encoder, [this](qint32 frames) {
            m_position = frames;
            // The report whose frame count equals the total ends the encoding; finish is posted
            // through the event loop rather than called here, so it runs after this signal's
            // handling has returned.
            if (frames == m_encoder.GetFrameCount())
                QTimer::singleShot(0, &m_encoder, [this] { finish(); });
        });
        QObject::connect(&m_encoder, &Encoder::ErrorOccurred, &m_encoder,
                         [this](const QString &message) { m_encoder.keptExisting() ? skip() : fail(message); });
        try {
            m_encoder.Encode();
        } catch (const ComponentError &error) {
            // A ComponentError thrown by Encode fails the item with its message, and begin ends
            // before the frame count is read or the verbose line printed.
            return fail(error.message());
        }
        // Read only once Encode has returned; until then progress reports 0.
        m_total = m_encoder.GetFrameCount();
        if (m_options.verbose)
            message(QStringLiteral("%1: %2 -> MPEG-1 Layer III, %3 Hz, %4 channel(s), %5, %6 frames")
                        .arg(m_item.input, describeInput(), QString::number(m_encoder.outputSampleRate()),
                             QString::number(m_encoder.outputChannels()),
                             m_options.vbr >= 0 ? QStringLiteral("VBR quality %1").arg(m_options.vbr)
                                                : QStringLiteral("%1 bit/s").arg(m_encoder.outputBitRate()))
                        .arg(m_total));
    }

    // Opens the source again with a reader of its own, only for the verbose line; when it cannot
    // be opened, the reader's reason stands in its place.
    QString describeInput() const
    {
        QString reason;
        const std::unique_ptr<WavReader> reader = WavReader::open(m_item.source, &reason,
                                                                  WavReader::Accept::SoundFiles);
        if (!reader)
            return reason;
        return QStringLiteral("%1, %2 Hz, %3 channel(s), %4 samples")
            .arg(reader->kind())
            .arg(reader->sampleRate())
            .arg(reader->fileChannels())
            .arg(reader->frames());
    }

    void finish()
    {
        // For a descriptor that is not a stream, the finished temporary file is copied to it
        // first; when that copy fails, no summary is given here.
        if (m_item.descriptor >= 0 && !m_item.streams && !sendToDescriptor(m_target))
            return;
        // The samples the MP3 holds: the input's, at the output rate.
        QString reason;
        // Stays 0 when the source cannot be reopened, which makes durationSeconds 0 too.
        qint64 samples = 0;
        if (const std::unique_ptr<WavReader> reader = WavReader::open(m_item.source, &reason,
                                                                      WavReader::Accept::SoundFiles)) {
            // Equal rates take the input's frame count as it is; otherwise Resampler::outputFrames
            // converts it, so one second at 48000 Hz encoded at 44100 Hz is not counted as 48000
            // samples.
            samples = reader->sampleRate() == m_encoder.outputSampleRate()
                ? reader->frames()
                : Resampler::outputFrames(reader->frames(), reader->sampleRate(), m_encoder.outputSampleRate());
        }
        // The Xing/LAME header frame is counted by GetFrameCount but holds no audio: 1001 frames
        // with a header give frames 1000 and headerFrames 1.
        const int header = m_encoder.writesHeaderFrame() ? 1 : 0;
        // Shown only with --verbose and only when a split took place; 3 joins and 1 retry are
        // reported as 5 segments.
        if (const auto stats = m_encoder.segmentStats(); m_options.verbose && stats.joins + stats.retries > 0)
            message(QStringLiteral("%1: encoded in %2 segments at once; %3 joins, %4 with a larger frame, "
                                   "%5 with main data moved, %6 through a bridge, %7 segment encodings with a "
                                   "longer lead-in, %8 segments encoded again")
                        .arg(m_item.input)
                        .arg(stats.joins + stats.retries + 1)
                        .arg(stats.joins)
                        .arg(stats.grown)
                        .arg(stats.shifted)
                        .arg(stats.bridged)
                        .arg(stats.reseeded)
                        .arg(stats.retries));
        const int rate = m_encoder.outputSampleRate();
        // durationSeconds divides samples by the output rate, e.g. 441000 at 44100 Hz gives 10.0,
        // and 0 when the rate is 0.
        QJsonObject summary{{"command", "encode"},
                            {"status", "done"},
                            {"input", m_item.input},
                            {"output", m_item.output},
                            {"frames", m_encoder.GetFrameCount() - header},
                            {"headerFrames", header},
                            {"samples", samples},
                            {"sampleRate", rate},
                            {"channels", m_encoder.outputChannels()},
                            {"durationSeconds", rate > 0 ? double(samples) / rate : 0.0},
                            {"elapsedSeconds", elapsedSeconds()}};
        if (m_options.replayGain) {
            // Rounded as in the tag texts, two decimals for the gain (-6.5249 gives -6.52) and six
            // for the peak; null when the analysis gave no result.
            summary.insert(QStringLiteral("replayGainDb"),
                           m_gain ? QJsonValue(std::round(m_gain->gainDb * 100) / 100) : QJsonValue());
            summary.insert(QStringLiteral("replayGainPeak"),
                           m_gain ? QJsonValue(std::round(m_gain->peak * 1e6) / 1e6) : QJsonValue());
        }
        // A VBR file has no single bitrate, so bitRate is null and vbrQuality carries the -V value
        // instead.
        if (m_options.vbr >= 0) {
            summary.insert(QStringLiteral("bitRate"), QJsonValue::Null);
            summary.insert(QStringLiteral("vbrQuality"), m_options.vbr);
        } else {
            summary.insert(QStringLiteral("bitRate"), m_encoder.outputBitRate());
        }
        succeed(summary);
    }

    EncodeOptions m_options;
    LameEncoder m_encoder;
    // The path the encoder writes: the item's output, or the temporary file when the item has a
    // descriptor.
    QString m_target;
    qint32 m_total = 0;
    // The frame count of the latest EncodeProgress report.
    qint32 m_position = 0;
    std::optional<ReplayGainAnalysis::Result> m_gain; // with --replaygain, set by the finisher
};

} // namespace

// Checks every option before any file is touched, each problem ending in usageError with status 2
// per the usage, then plans the batch, shares the cores out and runs one EncodeConversion per
// item.
int runEncode(const QStringList &words, Output output)
{
    Arguments arguments;
    QList<OptionSpec> specs = commonOptions();
    // Each entry reads as long name, single letter (0 for none) and whether a value follows.
    specs += {{"output-dir", 0, true}, {"jobs", 'j', true},     {"no-clobber", 'n', false}, {"rate", 0, true},
              {"bitrate", 'b', true},  {"vbr", 'V', true},      {"quality", 0, true},       {"mono", 0, false},
              {"threads", 0, true},    {"title", 0, true},      {"artist", 0, true},        {"album", 0, true},
              {"year", 0, true},       {"track", 0, true},      {"comment", 0, true},       {"id3v1", 0, false},
              {"id3v2.3", 0, false},   {"replaygain", 0, false}};
    if (const QString problem = parseArguments(words, specs, &arguments); !problem.isEmpty())
        return usageError(problem, kEncodeUsage);
    // A status here means the common options have ended the command already.
    if (const std::optional<int> status = commonActions(arguments, kEncodeUsage, &output))
        return *status;

    EncodeOptions options;
    options.verbose = output.verbose;
    options.mono = arguments.has(QStringLiteral("mono"));
    const auto value = [&](const char *name) { return arguments.value(QLatin1String(name)); };
    if (arguments.has(QStringLiteral("rate"))) {
        const std::optional<int> rate = parseInt(value("rate"), 1, 1000000);
        if (!rate || (*rate != 32000 && *rate != 44100 && *rate != 48000))
            return usageError(QStringLiteral("--rate takes 32000, 44100 or 48000, not \"%1\"").arg(value("rate")),
                              kEncodeUsage);
        options.rate = *rate;
    }
    if (arguments.has(QStringLiteral("bitrate"))) {
        const std::optional<int> bitRate = parseBitRate(value("bitrate"));
        if (!bitRate)
            return usageError(QStringLiteral("--bitrate takes kbit/s such as 128 or 128k, or bit/s such as 128000, "
                                             "not \"%1\"")
                                  .arg(value("bitrate")),
                              kEncodeUsage);
        options.bitRate = *bitRate;
    }
    // --vbr and --quality share one check; the ternary picks the field to fill, so -V2, -V 2 and
    // --vbr 2 all end up in options.vbr.
    for (const char *name : {"vbr", "quality"}) {
        if (!arguments.has(QLatin1String(name)))
            continue;
        const std::optional<int> q = parseInt(value(name), 0, 9);
        if (!q)
            return usageError(QStringLiteral("--%1 takes a quality from 0 (best) to 9, not \"%2\"")
                                  .arg(QLatin1String(name), value(name)),
                              kEncodeUsage);
        (QLatin1String(name) == QLatin1String("vbr") ? options.vbr : options.quality) = *q;
    }
    // Checked only after both are read; --quality combines with either.
    if (options.vbr >= 0 && options.bitRate > 0)
        return usageError(QStringLiteral("--vbr and --bitrate exclude each other"), kEncodeUsage);
    options.replayGain = arguments.has(QStringLiteral("replaygain"));
    options.tagForms.id3v1 = arguments.has(QStringLiteral("id3v1"));
    options.tagForms.id3v23 = arguments.has(QStringLiteral("id3v2.3"));
    // In TagTexts' field order; userTexts starts empty and is filled by the finisher with the
    // ReplayGain texts.
    options.tags = {
        value("title"), value("artist"), value("album"), value("year"), value("track"), value("comment"), {}};
    // An empty year is not checked; any other must be a number from 0 to 9999.
    if (!options.tags.year.isEmpty() && !parseInt(options.tags.year, 0, 9999))
        return usageError(QStringLiteral("--year takes a year such as 1999, not \"%1\"").arg(options.tags.year),
                          kEncodeUsage);
    // Accepts 3, 3/12 or 0003/0012; refuses 3/, /12 and 12345.
    static const QRegularExpression trackPattern(QStringLiteral("^[0-9]{1,4}(/[0-9]{1,4})?$"));
    if (!options.tags.track.isEmpty() && !trackPattern.match(options.tags.track).hasMatch())
        return usageError(QStringLiteral("--track takes N or N/TOTAL, not \"%1\"").arg(options.tags.track),
                          kEncodeUsage);

    if (arguments.has(QStringLiteral("threads"))) {
        // Without --threads options.threads stays 0, which leaves the encoder to share out the
        // cores.
        const std::optional<int> threads = parseInt(value("threads"), 1, 256);
        if (!threads)
            return usageError(
                QStringLiteral("--threads takes a number of cores from 1 to 256, not \"%1\"").arg(value("threads")),
                kEncodeUsage);
        options.threads = *threads;
    }

    Scratch scratch;
    QList<BatchItem> items;
    BatchSettings settings;
    settings.command = "encode";
    // planBatch turns the positional words into items and fills settings, among them jobs; a
    // status means the command ends here.
    if (const std::optional<int> status = planBatch(arguments, kEncodeUsage, QStringLiteral("encode"),
                                                    QStringLiteral(".mp3"), &scratch, &output, &items, &settings))
        return *status;
    // Encodings run at once share the cores rather than each taking them all:
    // left open, each takes the pool's share as it runs (the last ones of a
    // batch get more); asked for, no more than a fair share.
    const int atOnce = int(std::clamp<qsizetype>(items.size(), 1, std::max(settings.jobs, 1)));
    // An explicit --threads is capped at a fair share when several run at once: defaultJobs() of
    // 8, 4 at once and --threads 6 give min(6, 2) = 2, and never less than 1.
    if (atOnce > 1 && options.threads > 0)
        options.threads = std::min(options.threads, std::max(1, defaultJobs() / atOnce));
    // The factory captures options and scratch by reference, which runBatch may do since both live
    // in this frame until it returns.
    return runBatch(
        items, settings,
        [&](const BatchItem &item) { return std::make_unique<EncodeConversion>(item, options, &scratch); }, output);
}
