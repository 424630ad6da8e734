#include "encoder/lameencoder.h"

#include "fileio/atomicfile.h"
#include "fileio/conversionpaths.h"

#include "components/componenterror.h"
#include "encoder/lameframes.h"
#include "core/resampler.h"
#include "encoder/wavreader.h"
#include "fileio/filetext.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using FileText::quoted;

namespace {

constexpr std::array<int, 3> kSampleRates = {32000, 44100, 48000};
constexpr std::array<int, 14> kBitRatesKbps = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr auto kReportInterval = std::chrono::milliseconds(34); // under 30 reports a second

} // namespace

LameEncoder::LameEncoder(QObject *parent) : Encoder(parent)
{
    m_timer.setInterval(kReportInterval);
    connect(&m_timer, &QTimer::timeout, this, &LameEncoder::report);
}

LameEncoder::~LameEncoder() = default;

int LameEncoder::nearestSampleRate(int hertz)
{
    int best = kSampleRates.front();
    for (int rate : kSampleRates) {
        if (std::abs(rate - hertz) < std::abs(best - hertz))
            best = rate;
    }
    return best;
}

int LameEncoder::nearestBitRate(int bitsPerSecond)
{
    int best = kBitRatesKbps.front() * 1000;
    for (int kbps : kBitRatesKbps) {
        const int rate = kbps * 1000;
        if (std::abs(qint64(rate) - bitsPerSecond) <= std::abs(qint64(best) - bitsPerSecond))
            best = rate;
    }
    return best;
}

int LameEncoder::outputSampleRate() const
{
    if (m_sampleRate > 0)
        return m_sampleRate;
    if (m_prepared.sampleRate <= 0)
        return 0;
    for (int rate : kSampleRates) {
        if (rate == m_prepared.sampleRate)
            return rate;
    }
    return 44100;
}

int LameEncoder::outputBitRate() const
{
    return m_bitRate > 0 ? m_bitRate : 128000;
}

void LameEncoder::setSampleRate(qint32 hertz)
{
    m_sampleRate = hertz > 0 ? nearestSampleRate(hertz) : 0;
    settingsChanged();
}

void LameEncoder::setBitRate(qint32 bitsPerSecond)
{
    m_bitRate = bitsPerSecond > 0 ? nearestBitRate(bitsPerSecond) : 0;
    settingsChanged();
}

void LameEncoder::setVbrQuality(int quality)
{
    m_vbrQuality = quality >= 0 ? std::min(quality, 9) : -1;
    settingsChanged();
}

void LameEncoder::setAlgorithmQuality(int quality)
{
    m_quality = quality >= 0 ? std::min(quality, 9) : -1;
}

void LameEncoder::setMono(bool mono)
{
    m_mono = mono;
    settingsChanged();
}

int LameEncoder::outputChannels() const
{
    return m_prepared.channels <= 0 ? 0 : m_mono ? 1 : m_prepared.channels;
}

bool LameEncoder::writesHeaderFrame() const
{
    // Its contents are known at the end only: into a pipe or a device, which
    // cannot be gone back over, no header frame is written at all.
    if (!m_prepared.rewritable)
        return false;
    const int kbps = m_vbrQuality >= 0 ? LameFrames::kVbrHeaderKbps : outputBitRate() / 1000;
    return LameFrames::headerFrameFits(kbps, outputSampleRate(), std::max(outputChannels(), 1));
}

void LameEncoder::settingsChanged()
{
    // A running encoding keeps its count until it ends; after it, the count is
    // worked out afresh.
    m_keptCount.reset();
}

LameEncoder::Prepared LameEncoder::prepare(const QString &wavPath, const QString &mp3Path) const
{
    Prepared prepared;
    const auto fail = [&prepared](Status status, const QString &message) {
        prepared.status = status;
        prepared.message = message;
        prepared.reader.reset();
        return std::move(prepared);
    };
    const QString noun = m_acceptOthers ? QStringLiteral("sound file") : QStringLiteral("WAV file");
    if (wavPath.isEmpty())
        return fail(WavUnusable, QStringLiteral("No %1 was chosen to encode.").arg(noun));
    QString reason;
    prepared.reader = WavReader::open(wavPath, &reason,
                                      m_acceptOthers ? WavReader::Accept::SoundFiles : WavReader::Accept::Wav);
    if (!prepared.reader)
        return fail(WavUnusable, QStringLiteral("The %1 %2 cannot be encoded: %3.").arg(noun, quoted(wavPath), reason));
    prepared.frames = prepared.reader->frames();
    prepared.sampleRate = prepared.reader->sampleRate();
    prepared.channels = prepared.reader->channels();

    if (mp3Path.isEmpty())
        return fail(Mp3Unwritable, QStringLiteral("No MP3 file was chosen to write."));
    // The input's own faults the reader has said; here what the output is:
    // the input under another name (a symbolic or a hard link, a descriptor),
    // or a name no file can have. (An input fault now means the file was
    // changed since the reader opened it.)
    switch (const ConversionPaths::Problem shared = ConversionPaths::check(wavPath, {mp3Path}); shared.fault) {
    case ConversionPaths::Fault::None:
        break;
    case ConversionPaths::Fault::Input:
        return fail(WavUnusable,
                    QStringLiteral("The %1 %2 cannot be encoded: %3.").arg(noun, quoted(wavPath), shared.clause));
    case ConversionPaths::Fault::OutputIsInput:
        return fail(Mp3IsWav,
                    QStringLiteral("The MP3 file %1 cannot be written: it is the %2 file being encoded.")
                        .arg(quoted(mp3Path), prepared.reader->kind()));
    case ConversionPaths::Fault::OutputName:
        return fail(Mp3Unwritable,
                    QStringLiteral("The MP3 file %1 cannot be written: %2.").arg(quoted(mp3Path), shared.clause));
    }
    reason = AtomicFile::targetProblem(mp3Path);
    if (!reason.isEmpty())
        return fail(Mp3Unwritable,
                    QStringLiteral("The MP3 file %1 cannot be written: %2.").arg(quoted(mp3Path), reason));
    struct stat info {};
    prepared.rewritable = !m_stream
        && !(::stat(QFile::encodeName(mp3Path).constData(), &info) == 0
             && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)));
    prepared.status = Ready;
    return prepared;
}

qint32 LameEncoder::Open(const QString &wavPath, const QString &mp3Path)
{
    m_wavPath = wavPath;
    m_mp3Path = mp3Path;
    m_prepared = prepare(wavPath, mp3Path);
    m_keptCount.reset();
    return m_prepared.status;
}

qint32 LameEncoder::predictedFrameCount() const
{
    if (m_prepared.status != Ready || m_prepared.frames <= 0)
        return 0;
    const int outputRate = outputSampleRate();
    // LAME encodes at the output rate what the resampler makes of the file.
    const qint64 samples = m_prepared.sampleRate == outputRate
        ? m_prepared.frames
        : Resampler::outputFrames(m_prepared.frames, m_prepared.sampleRate, outputRate);
    const qint64 audio = LameFrames::audioFrames(samples, kBlockFrames);
    const bool header = writesHeaderFrame();
    return qint32(std::min<qint64>(audio + (header ? 1 : 0), std::numeric_limits<qint32>::max()));
}

qint32 LameEncoder::GetFrameCount()
{
    if (m_job)
        return m_job->plan().expectedFrames;
    if (m_keptCount)
        return *m_keptCount;
    return predictedFrameCount();
}

void LameEncoder::Encode()
{
    if (m_prepared.status == NotOpened)
        throw ComponentError(QStringLiteral("No WAV file has been opened for encoding."));

    // A new request replaces a running encoding: destroying it cancels it.
    m_job.reset();
    m_keptExisting = false;
    m_timer.stop();

    // What Open() prepared is used once; an Encode() after a failed Open() or
    // a second Encode() looks at the files again.
    if (!m_prepared.reader)
        m_prepared = prepare(m_wavPath, m_mp3Path);
    if (m_prepared.status != Ready) {
        const QString message = m_prepared.message;
        throw ComponentError(message);
    }

    EncodePlan plan;
    plan.wavPath = m_wavPath;
    plan.mp3Path = m_mp3Path;
    plan.outputRate = outputSampleRate();
    plan.kbps = outputBitRate() / 1000;
    plan.expectedFrames = predictedFrameCount();
    plan.headerFrame = m_prepared.rewritable;
    plan.vbrQuality = m_vbrQuality;
    plan.quality = m_quality;
    plan.mono = m_mono;
    plan.keepExisting = m_keepExisting;
    plan.replayGain = m_replayGain;
    plan.threads = m_threads;
    plan.finisher = m_finisher;
    plan.stream = m_stream;

    // The job's last word reaches this thread at once, not at the next tick.
    // (report() reads the result from the job: one that has gone since says nothing.)
    const auto finished = ConversionJob::postTo(this, [this](const JobResult &) { report(); });
    QString message;
    try {
        m_job = EncodeJob::start(std::move(m_prepared.reader), plan, finished, &message);
    } catch (const std::system_error &error) {
        message = QStringLiteral("Encoding %1 cannot start: %2.")
                      .arg(quoted(m_wavPath), QString::fromLocal8Bit(error.what()));
    }
    if (!m_job)
        throw ComponentError(message);
    m_keptCount = plan.expectedFrames;
    m_lastReported = -1;
    m_timer.start();
}

void LameEncoder::report()
{
    if (!m_job)
        return;
    if (!m_job->isFinished()) {
        const qint32 done = qint32(m_job->progress().done);
        if (done > 0 && done != m_lastReported) {
            m_lastReported = done;
            emit EncodeProgress(done);
        }
        return;
    }
    // The job has ended: its thread is letting go of it, so it goes at once.
    m_timer.stop();
    const std::unique_ptr<EncodeJob> job = std::move(m_job);
    const JobResult &result = job->result();
    m_keptExisting = result.outcome == JobResult::Outcome::KeptExisting;
    if (!result.succeeded()) {
        m_keptCount.reset();
        if (result.outcome != JobResult::Outcome::Cancelled) // by the program's end: nobody to tell
            emit ErrorOccurred(result.message);
        return;
    }
    const qint32 frames = qint32(job->progress().done);
    m_segmentStats = job->segmentStats();
    if (m_keptCount)
        m_keptCount = frames;
    emit EncodeProgress(frames);
}
