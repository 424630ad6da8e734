#include "encoder/lameencoder.h"

#include "fileio/atomicfile.h"
#include "components/componenterror.h"
#include "encoder/lameframes.h"
#include "encoder/resampler.h"
#include "encoder/wavreader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array<int, 3> kSampleRates = {32000, 44100, 48000};
constexpr std::array<int, 14> kBitRatesKbps = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr auto kReportInterval = std::chrono::milliseconds(34); // under 30 reports a second

QString quoted(const QString &path)
{
    return QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(path));
}

struct LameDeleter {
    void operator()(lame_global_flags *lame) const { lame_close(lame); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

// A LAME instance for constant-bitrate MPEG-1 Layer III with the Xing/LAME header.
// The quality is LAME's default, as the lame command uses for -b. It gets its
// input at the output rate already: LAME's own resampler is not used.
LamePtr makeLame(int channels, int outputRate, int kbps, int vbrQuality = -1, int quality = -1, bool mono = false)
{
    LamePtr lame(lame_init());
    if (!lame)
        return nullptr;
    lame_set_in_samplerate(lame.get(), outputRate);
    lame_set_num_channels(lame.get(), channels);
    lame_set_out_samplerate(lame.get(), outputRate);
    if (vbrQuality >= 0) {
        lame_set_VBR(lame.get(), vbr_default);
        lame_set_VBR_q(lame.get(), vbrQuality);
    } else {
        lame_set_VBR(lame.get(), vbr_off);
        lame_set_brate(lame.get(), kbps);
    }
    if (quality >= 0)
        lame_set_quality(lame.get(), quality);
    if (mono)
        lame_set_mode(lame.get(), MONO);
    lame_set_bWriteVbrTag(lame.get(), 1);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    lame_set_errorf(lame.get(), nullptr);
    lame_set_debugf(lame.get(), nullptr);
    lame_set_msgf(lame.get(), nullptr);
    if (lame_init_params(lame.get()) < 0)
        return nullptr;
    return lame;
}

} // namespace

struct LameEncoder::Job {
    quint64 generation = 0;
    QString wavPath;
    QString mp3Path;
    std::unique_ptr<WavReader> reader;
    std::unique_ptr<Resampler> resampler; // only when the rates differ
    LamePtr lame;
    AtomicFile output;
    Finisher finisher;
    qint32 expectedFrames = 0;
    int outputRate = 0;
};

LameEncoder::LameEncoder(QObject *parent) : Encoder(parent) {}

LameEncoder::~LameEncoder()
{
    stopWorker();
}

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
    if (m_source.sampleRate <= 0)
        return 0;
    for (int rate : kSampleRates) {
        if (rate == m_source.sampleRate)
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
    return m_source.channels <= 0 ? 0 : m_mono ? 1 : m_source.channels;
}

bool LameEncoder::writesHeaderFrame() const
{
    // With a variable bitrate LAME writes its header in a 128 kbit/s frame.
    const int kbps = m_vbrQuality >= 0 ? 128 : outputBitRate() / 1000;
    return LameFrames::headerFrameFits(kbps, outputSampleRate(), std::max(outputChannels(), 1));
}

void LameEncoder::settingsChanged()
{
    if (m_busy)
        m_changedWhileBusy = true;
    else
        m_keepCount = false;
}

qint32 LameEncoder::check(const QString &wavPath, const QString &mp3Path, Source *source, QString *message,
                          std::unique_ptr<WavReader> *keepReader) const
{
    if (wavPath.isEmpty()) {
        *message = QStringLiteral("No WAV file was chosen to encode.");
        return -1;
    }
    QString reason;
    auto reader = WavReader::open(wavPath, &reason);
    if (!reader) {
        *message = QStringLiteral("The WAV file %1 cannot be encoded: %2.").arg(quoted(wavPath), reason);
        return -1;
    }
    source->frames = reader->frames();
    source->sampleRate = reader->sampleRate();
    source->channels = reader->channels();

    if (mp3Path.isEmpty()) {
        *message = QStringLiteral("No MP3 file was chosen to write.");
        return -2;
    }
    const QFileInfo target(mp3Path);
    const QFileInfo folder(target.absolutePath());
    if (target.isDir())
        reason = QStringLiteral("it is a folder");
    else if (!folder.exists())
        reason = QStringLiteral("the folder %1 does not exist").arg(quoted(folder.filePath()));
    else if (!folder.isDir())
        reason = QStringLiteral("%1 is not a folder").arg(quoted(folder.filePath()));
    else if (::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0)
        reason = QStringLiteral("the folder %1 is not writable").arg(quoted(folder.filePath()));
    if (!reason.isEmpty()) {
        *message = QStringLiteral("The MP3 file %1 cannot be written: %2.").arg(quoted(mp3Path), reason);
        return -2;
    }

    // The same file under another name, through a symbolic or a hard link.
    std::error_code error;
    const std::filesystem::path in(QFile::encodeName(wavPath).toStdString());
    const std::filesystem::path out(QFile::encodeName(mp3Path).toStdString());
    if (target.exists() && std::filesystem::equivalent(in, out, error)) {
        *message = QStringLiteral("The MP3 file %1 cannot be written: it is the WAV file being encoded.")
                       .arg(quoted(mp3Path));
        return -3;
    }
    if (keepReader)
        *keepReader = std::move(reader);
    return 0;
}

qint32 LameEncoder::Open(const QString &wavPath, const QString &mp3Path)
{
    m_opened = true;
    m_wavPath = wavPath;
    m_mp3Path = mp3Path;
    m_source = Source{};
    QString message; // Encode() raises it, after looking again
    m_status = check(wavPath, mp3Path, &m_source, &message);
    if (!m_busy)
        m_keepCount = false;
    else
        m_changedWhileBusy = true;
    return m_status;
}

qint32 LameEncoder::predictedFrameCount(const Source &source) const
{
    if (source.frames <= 0)
        return 0;
    const int outputRate = outputSampleRate();
    const int kbps = m_vbrQuality >= 0 ? 128 : outputBitRate() / 1000; // of the header frame
    const int channels = m_mono ? 1 : source.channels;
    Prediction &cache = m_prediction;
    if (cache.frames != source.frames || cache.inputRate != source.sampleRate || cache.outputRate != outputRate
        || cache.channels != channels || cache.kbps != kbps) {
        // LAME encodes at the output rate what the resampler makes of the file.
        const qint64 samples = source.sampleRate == outputRate
            ? source.frames
            : Resampler::outputFrames(source.frames, source.sampleRate, outputRate);
        const qint64 audio = LameFrames::audioFrames(samples, kBlockFrames);
        const bool header = LameFrames::headerFrameFits(kbps, outputRate, channels);
        cache = {source.frames, source.sampleRate, outputRate, channels, kbps,
                 qint32(std::min<qint64>(audio + (header ? 1 : 0), std::numeric_limits<qint32>::max()))};
    }
    return cache.count;
}

qint32 LameEncoder::GetFrameCount()
{
    if (m_busy || m_keepCount)
        return m_encodingFrames;
    if (m_status != 0)
        return 0;
    return predictedFrameCount(m_source);
}

void LameEncoder::Encode()
{
    if (!m_opened)
        throw ComponentError(QStringLiteral("No WAV file has been opened for encoding."));

    // A new request replaces a running encoding.
    stopWorker();
    ++m_generation;
    m_busy = false;
    m_keepCount = false;

    // The files may have changed since Open(): look again.
    auto job = std::make_unique<Job>();
    Source source;
    QString message;
    m_status = check(m_wavPath, m_mp3Path, &source, &message, &job->reader);
    m_source = source;
    if (m_status != 0)
        throw ComponentError(message);

    job->generation = m_generation;
    job->wavPath = m_wavPath;
    job->mp3Path = m_mp3Path;
    QString reason;
    job->outputRate = outputSampleRate();
    if (source.sampleRate != job->outputRate) {
        job->resampler = Resampler::create(source.sampleRate, job->outputRate, source.channels, &reason);
        if (!job->resampler)
            throw ComponentError(QStringLiteral("The WAV file %1 cannot be encoded: %2 (%3 Hz to %4 Hz).")
                                     .arg(quoted(m_wavPath), reason)
                                     .arg(source.sampleRate)
                                     .arg(job->outputRate));
    }
    job->lame = makeLame(source.channels, job->outputRate, outputBitRate() / 1000, m_vbrQuality, m_quality, m_mono);
    job->finisher = m_finisher;
    if (!job->lame)
        throw ComponentError(QStringLiteral("The WAV file %1 cannot be encoded: the MP3 encoder refused "
                                            "its format (%2 Hz, %3 channels).")
                                 .arg(quoted(m_wavPath))
                                 .arg(source.sampleRate)
                                 .arg(job->reader->fileChannels()));
    if (!job->output.open(m_mp3Path, &reason))
        throw ComponentError(QStringLiteral("The MP3 file %1 cannot be written: %2.").arg(quoted(m_mp3Path), reason));
    job->expectedFrames = predictedFrameCount(source);

    m_busy = true;
    m_keepCount = true;
    m_changedWhileBusy = false;
    m_encodingFrames = job->expectedFrames;
    m_cancel = false;
    try {
        m_worker = std::thread([this, job = std::move(job)] { run(*job); });
    } catch (const std::system_error &error) {
        m_busy = false;
        m_keepCount = false;
        throw ComponentError(QStringLiteral("Encoding %1 cannot start: %2.")
                                 .arg(quoted(m_wavPath), QString::fromLocal8Bit(error.what())));
    }
}

void LameEncoder::stopWorker()
{
    if (!m_worker.joinable())
        return;
    m_cancel = true;
    m_worker.join();
}

// Float WAV files may hold samples beyond full scale, infinities and NaN. LAME
// takes floats in [-1, 1] only: beyond that its psychoacoustic model asserts
// and ends the whole program. Louder samples are clipped, as any conversion to
// integer samples would clip them; what is not a number becomes silence.
static void fitFullScale(float *samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        samples[i] = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    }
}

void LameEncoder::run(Job &job)
{
    const int channels = job.reader->channels();
    std::vector<float> pcm(size_t(kBlockFrames) * size_t(channels));
    // The resampler's output, handed to LAME a block at a time.
    std::vector<float> resampled(job.resampler ? pcm.size() : 0);
    std::vector<unsigned char> mp3(size_t(1.25 * kBlockFrames) + 7200);
    lame_global_flags *lame = job.lame.get();
    QString reason;

    const auto failWriting = [&] {
        job.output.discard();
        postFailure(job.generation,
                    QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(job.mp3Path), reason));
    };
    const auto failEncoding = [&](int code) {
        job.output.discard();
        postFailure(job.generation, QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                                        .arg(quoted(job.wavPath))
                                        .arg(code));
    };

    // The header frame goes out with the first frame, so it counts from the start;
    // no interim report reaches the total, so only the final one equals it.
    const int headerFrames = LameFrames::headerFrameFits(lame_get_brate(lame), job.outputRate,
                                                         lame_get_num_channels(lame) == 1 ? 1 : 2)
                                 ? 1
                                 : 0;
    auto lastReport = std::chrono::steady_clock::now();
    // Hands `n` frames (at most kBlockFrames) at the output rate to LAME; false
    // once the failure is posted.
    const auto encode = [&](float *samples, qint64 n) {
        // LAME's float input must lie within full scale, also after resampling.
        fitFullScale(samples, size_t(n) * size_t(channels));
        const int bytes = channels == 2
            ? lame_encode_buffer_interleaved_ieee_float(lame, samples, int(n), mp3.data(), int(mp3.size()))
            : lame_encode_buffer_ieee_float(lame, samples, samples, int(n), mp3.data(), int(mp3.size()));
        if (bytes < 0) {
            failEncoding(bytes);
            return false;
        }
        if (!job.output.write(mp3.data(), bytes, &reason)) {
            failWriting();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= kReportInterval) {
            lastReport = now;
            const qint32 done = headerFrames + lame_get_frameNum(lame);
            postProgress(job.generation, std::min(done, job.expectedFrames - 1), false);
        }
        return true;
    };

    for (;;) {
        if (m_cancel.load(std::memory_order_relaxed))
            return; // the job's destructor removes the temporary file
        const qint64 n = job.reader->read(pcm.data(), kBlockFrames);
        if (n < 0) {
            job.output.discard();
            postFailure(job.generation, QStringLiteral("Reading the WAV file %1 failed: %2.")
                                            .arg(quoted(job.wavPath), job.reader->errorText()));
            return;
        }
        if (n == 0)
            break;
        // Out-of-range or NaN input would otherwise poison the resampler's filter.
        fitFullScale(pcm.data(), size_t(n) * size_t(channels));
        if (!job.resampler) {
            if (!encode(pcm.data(), n))
                return;
            continue;
        }
        for (qint64 taken = 0; taken < n;) {
            qint64 consumed = 0;
            const qint64 made = job.resampler->process(pcm.data() + taken * channels, n - taken, &consumed,
                                                       resampled.data(), kBlockFrames);
            if (made > 0 && !encode(resampled.data(), made))
                return;
            if (consumed == 0 && made == 0)
                break; // cannot happen with room for output; never loop for ever
            taken += consumed;
        }
    }
    if (job.resampler) {
        while (const qint64 made = job.resampler->drain(resampled.data(), kBlockFrames)) {
            if (m_cancel.load(std::memory_order_relaxed))
                return;
            if (!encode(resampled.data(), made))
                return;
        }
    }

    const int bytes = lame_encode_flush(lame, mp3.data(), int(mp3.size()));
    if (bytes < 0)
        return failEncoding(bytes);
    if (!job.output.write(mp3.data(), bytes, &reason))
        return failWriting();
    // The header frame written first was a placeholder: now LAME knows the
    // length, the delay and the padding.
    std::array<unsigned char, 2880> tag{};
    const size_t tagBytes = lame_get_lametag_frame(lame, tag.data(), tag.size());
    if (tagBytes > 0 && tagBytes <= tag.size() && !job.output.writeAt(0, tag.data(), qint64(tagBytes), &reason))
        return failWriting();
    if (m_cancel.load(std::memory_order_relaxed))
        return;
    if (job.finisher && !job.finisher(job.output.temporaryPath(), &reason))
        return failWriting();
    if (!job.output.commit(&reason))
        return failWriting();

    const qint32 frames = (tagBytes > 0 ? 1 : 0) + lame_get_frameNum(lame);
    if (frames != job.expectedFrames)
        qWarning("LameEncoder: %d frames written, %d expected", frames, job.expectedFrames);
    postProgress(job.generation, frames, true);
}

void LameEncoder::postProgress(quint64 generation, qint32 frames, bool final)
{
    QMetaObject::invokeMethod(
        this, [this, generation, frames, final] { deliverProgress(generation, frames, final); },
        Qt::QueuedConnection);
}

void LameEncoder::postFailure(quint64 generation, const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, generation, message] { deliverFailure(generation, message); }, Qt::QueuedConnection);
}

void LameEncoder::deliverProgress(quint64 generation, qint32 frames, bool final)
{
    if (generation != m_generation || !m_busy)
        return;
    if (final) {
        m_busy = false;
        m_encodingFrames = frames;
        if (m_worker.joinable())
            m_worker.join(); // it has posted its last word and is ending
    }
    emit EncodeProgress(frames);
    if (final && m_changedWhileBusy)
        m_keepCount = false;
}

void LameEncoder::deliverFailure(quint64 generation, const QString &message)
{
    if (generation != m_generation || !m_busy)
        return;
    m_busy = false;
    m_keepCount = false;
    if (m_worker.joinable())
        m_worker.join();
    emit EncodeFailed(message);
}
