/*
 * Plays or decodes one MP3 file. OpenFile checks the paths, opens an Mpg123Decoder and sets the
 * mode, Playback or Decode. Play then either starts a feeder thread that reads chunks from the
 * decoder into an SdlAudioOutput, or starts a DecodeJob that writes the output file. A timer
 * drives tick, which turns the output position or the job's progress into frame numbers for
 * PositionChanged, and reports the end, a lost device or a failed decode. The feeder thread reads
 * the decoder too, so seeking and stopping join it before touching the decoder.
 */
#include "engine/mpg123engine.h"

#include "components/componenterror.h"
#include "engine/decodejob.h"
#include "engine/mpg123decoder.h"
#include "engine/sdlaudiooutput.h"
#include "engine/wavsink.h"
#include "fileio/atomicfile.h"
#include "fileio/conversionpaths.h"
#include "fileio/filetext.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace {

// Period of the timer that drives tick: 25 position checks a second.
constexpr int TickMilliseconds = 40;
// A chunk buffer holds this many samples times the channel count, for example 8192 int16 values
// for stereo.
constexpr qint64 FeedChunkSamples = 4096; // per channel, about 93 ms at 44.1 kHz

using FileText::quoted;

// Why `output` cannot take a decoded WAV file, or empty when it can be tried
// (the output that is the input is found before, by ConversionPaths).
QString outputProblem(const QString &output)
{
    const QFileInfo info(output);
    if (info.isDir())
        return QStringLiteral("the output path %1 is a folder").arg(quoted(output));
    // Named, so that the user knows which folder is meant.
    const QFileInfo folder(info.absolutePath());
    if (folder.exists() && !folder.isDir())
        return QStringLiteral("%1, where the output file would go, is a file, not a folder")
            .arg(quoted(folder.filePath()));
    // Checked after the file test above, so that a path through a file is reported as such rather
    // than as a missing folder.
    if (!folder.exists())
        return QStringLiteral("the folder %1 of the output file does not exist").arg(quoted(folder.filePath()));
    return {};
}

} // namespace

Mpg123Engine::Mpg123Engine(QObject *parent) : PlayerEngine(parent)
{
    m_timer.setInterval(TickMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &Mpg123Engine::tick);
}

Mpg123Engine::~Mpg123Engine()
{
    stopAll();
}

// A cubic curve, so that the low levels change the loudness finely: level 50 gives 0.125 and level
// 100 gives 1. Levels outside 0 to 100 are clamped first.
float Mpg123Engine::gainForLevel(int level)
{
    const float x = float(std::clamp(level, 0, 100)) / 100.0f;
    return x * x * x;
}

// Everything is reset first, so a failed open leaves no decoder, and a later Play reports
// m_openFailure. Problems with the input are reported before problems with the output.
qint16 Mpg123Engine::OpenFile(const QString &inputPath, const QString &outputPath)
{
    stopAll();
    m_decoder.reset();
    m_mode = Mode::None;
    m_inputPath = inputPath;
    m_outputPath = outputPath;
    m_openFailure.clear();
    m_startSample = 0;
    m_lastReported = -1;

    // An empty output path means playback, not decoding.
    const bool decoding = !outputPath.isEmpty();
    const QString verb = decoding ? QStringLiteral("decode") : QStringLiteral("play");
    if (inputPath.isEmpty()) {
        m_openFailure = QStringLiteral("Cannot %1: no file was chosen.").arg(verb);
        return NotApplicable;
    }
    if (decoding) {
        const ConversionPaths::Problem shared = ConversionPaths::check(inputPath, {outputPath});
        if (shared.fault == ConversionPaths::Fault::Input) {
            m_openFailure = QStringLiteral("Cannot decode %1: %2.").arg(quoted(inputPath), shared.clause);
            return InputUnusable;
        }
        // A shared problem that is not about the input, such as an output path that is the input,
        // wins over outputProblem's checks.
        const QString problem = shared ? shared.clause : outputProblem(outputPath);
        if (!problem.isEmpty()) {
            m_openFailure = QStringLiteral("Cannot decode %1: %2.").arg(quoted(inputPath), problem);
            return OutputUnusable;
        }
    }
    QString reason;
    m_decoder = Mpg123Decoder::open(inputPath, &reason);
    if (!m_decoder) {
        m_openFailure = QStringLiteral("Cannot %1 %2: %3.").arg(verb, quoted(inputPath), reason);
        return InputUnusable;
    }
    // A read-only file, a socket, a folder that may not be written: said
    // now, after what is wrong with the input.
    if (decoding) {
        if (const QString problem = AtomicFile::targetProblem(outputPath); !problem.isEmpty()) {
            // The decoder is dropped on failure, so no track counts as open and requireTrack
            // throws.
            m_decoder.reset();
            m_openFailure = QStringLiteral("Cannot decode %1: the output file %2 cannot be written: %3.")
                                .arg(quoted(inputPath), quoted(outputPath), problem);
            return OutputUnusable;
        }
    }
    m_mode = decoding ? Mode::Decode : Mode::Playback;
    return Done;
}

qint16 Mpg123Engine::Play()
{
    if (!m_decoder) {
        // Queued, so the caller gets NotApplicable before ErrorOccurred arrives.
        if (!m_openFailure.isEmpty())
            raiseLater(m_openFailure);
        return NotApplicable;
    }
    return m_mode == Mode::Decode ? playDecode() : playTrack();
}

qint16 Mpg123Engine::playTrack()
{
    if (m_state == State::Playing)
        return Done;
    // A paused track resumes from where it was heard, without opening the device again.
    if (m_state == State::Paused) {
        resumeOutput();
        return Done;
    }

    if (!m_output)
        m_output = std::make_unique<SdlAudioOutput>();
    m_output->setStreamName(QFileInfo(m_inputPath).fileName());
    QString reason;
    if (!m_output->open(m_decoder->sampleRate(), m_decoder->channels(), &reason))
        throw ComponentError(QStringLiteral("No sound device can be used: %1").arg(reason));
    m_output->setGain(gainForLevel(m_volume[0]), gainForLevel(m_volume[1]));
    // m_startSample is set by Seek while stopped, or by a lost device. The output position is
    // clamped to sampleCount so it matches the decoder's clamped seek.
    m_decoder->seekToSample(m_startSample);
    m_output->resetTo(std::min(m_startSample, m_decoder->sampleCount()));
    startFeeder();
    m_output->setPaused(false);
    m_state = State::Playing;
    m_lastReported = -1;
    m_timer.start();
    return Done;
}

qint16 Mpg123Engine::playDecode()
{
    // A paused job that has not finished resumes. A finished one is dropped and replaced, so Play
    // after the end writes the file again.
    if (m_job && !m_job->isFinished()) {
        m_job->setPaused(false);
        m_state = State::Playing;
        return Done;
    }
    m_job.reset();
    // The end is reported as soon as it comes, not at the next tick.
    // (tick() reads the result from the job: one that has gone since says nothing.)
    m_job = std::make_unique<DecodeJob>(*m_decoder, m_outputPath, m_sinkFactory ? m_sinkFactory() : nullptr,
                                        ConversionJob::postTo(this, [this](const JobResult &) { tick(); }),
                                        DecodeJob::Options{m_decodeThreads});
    m_state = State::Playing;
    m_lastReported = -1;
    m_timer.start();
    return Done;
}

qint16 Mpg123Engine::Pause()
{
    requireTrack();
    if (m_state == State::Stopped)
        return Done;
    // Pause toggles: Playing becomes Paused, and Paused becomes Playing again.
    const bool pausing = m_state == State::Playing;
    if (m_mode == Mode::Decode) {
        m_job->setPaused(pausing);
    } else if (pausing) {
        m_output->setPaused(true);
        // The timer stops while paused, so the position is reported once, queued.
        m_timer.stop();
        reportLater(frameAt(m_output->position()));
    } else {
        resumeOutput();
        return Done;
    }
    m_state = pausing ? State::Paused : State::Playing;
    return Done;
}

// Paused playback goes on from the sample after the last one heard. When the
// device cannot be opened again, the track stays paused where it was.
void Mpg123Engine::resumeOutput()
{
    QString reason;
    if (!m_output->setPaused(false, &reason))
        throw ComponentError(QStringLiteral("No sound device can be used: %1").arg(reason));
    m_state = State::Playing;
    m_timer.start();
}

qint16 Mpg123Engine::Seek(qint32 frame)
{
    requireTrack();
    if (m_mode == Mode::Decode)
        return NotApplicable; // a decode always writes the whole file
    const qint64 frames = m_decoder->frameCount();
    const qint32 target = qint32(std::clamp<qint64>(frame, 0, frames));
    // Frame 10 at 1152 samples per frame gives sample 11520, capped at sampleCount. A target of
    // frameCount or more means the very end.
    const qint64 sample = target >= frames
        ? m_decoder->sampleCount()
        : std::min(qint64(target) * m_decoder->samplesPerFrame(), m_decoder->sampleCount());
    if (m_state == State::Stopped) {
        m_startSample = sample;
    } else {
        // The feeder reads the decoder on its own thread, so it is joined before the seek and
        // started again after it.
        stopFeeder();
        m_decoder->seekToSample(sample);
        m_output->resetTo(sample);
        startFeeder();
    }
    reportLater(target);
    // Any frame outside 0 to frameCount answers SeekClamped, though the seek still happens.
    return frame == target ? Done : SeekClamped;
}

qint16 Mpg123Engine::Stop()
{
    if (m_mode == Mode::None)
        return NotApplicable;
    stopAll();
    m_startSample = 0;
    return Done;
}

qint16 Mpg123Engine::SetVolume(qint16 left, qint16 right)
{
    m_volume[0] = std::clamp<int>(left, 0, 100);
    m_volume[1] = std::clamp<int>(right, 0, 100);
    if (m_output)
        m_output->setGain(gainForLevel(m_volume[0]), gainForLevel(m_volume[1]));
    // A level outside 0 to 100, such as 120 (stored as 100), answers LevelClamped.
    return m_volume[0] == left && m_volume[1] == right ? Done : LevelClamped;
}

qint32 Mpg123Engine::SampleFrequency()
{
    // Truncated to kHz: 44100 gives 44 and 22050 gives 22.
    return sampleRate() / 1000;
}

qint32 Mpg123Engine::Bitrate()
{
    return m_decoder ? m_decoder->averageBitrate() : 0;
}

qint32 Mpg123Engine::FrameCount()
{
    return m_decoder ? qint32(m_decoder->frameCount()) : 0;
}

int Mpg123Engine::sampleRate() const
{
    return m_decoder ? m_decoder->sampleRate() : 0;
}

int Mpg123Engine::samplesPerFrame() const
{
    return m_decoder ? m_decoder->samplesPerFrame() : 0;
}

int Mpg123Engine::channels() const
{
    return m_decoder ? m_decoder->channels() : 0;
}

qint64 Mpg123Engine::sampleCount() const
{
    return m_decoder ? m_decoder->sampleCount() : 0;
}

qint64 Mpg123Engine::skippedBytes() const
{
    return m_decoder ? m_decoder->skippedBytes() : 0;
}

void Mpg123Engine::requireTrack() const
{
    if (!m_decoder)
        throw ComponentError(QStringLiteral("No track is open."));
}

// Stops playback or abandons a decode; the open file stays open.
void Mpg123Engine::stopAll()
{
    // The timer goes first, so no tick runs while the job, feeder and output are being torn down.
    // The feeder is joined before the output it writes to is closed.
    m_timer.stop();
    m_job.reset();
    stopFeeder();
    if (m_output)
        m_output->close();
    m_state = State::Stopped;
}

void Mpg123Engine::startFeeder()
{
    // The first chunk goes in before the device starts, so playback does not
    // open with a gap; the rest follows on the feeder thread.
    std::vector<int16_t> first(size_t(FeedChunkSamples) * size_t(m_decoder->channels()));
    Mpg123Decoder::ReadStatus status;
    // A stream that ends within the first chunk, or Failed, is marked ended at once and needs no
    // thread.
    const qint64 got = m_decoder->read(first.data(), FeedChunkSamples, &status);
    m_output->write(first.data(), got, {});
    if (status != Mpg123Decoder::ReadStatus::More) {
        m_output->markEnd();
        return;
    }
    m_feeder = std::jthread([this](std::stop_token stop) {
        std::vector<int16_t> buffer(size_t(FeedChunkSamples) * size_t(m_decoder->channels()));
        while (!stop.stop_requested()) {
            Mpg123Decoder::ReadStatus status;
            const qint64 got = m_decoder->read(buffer.data(), FeedChunkSamples, &status);
            // write answers false when a stop is requested while it waits, and the thread then
            // ends without marking the end.
            if (!m_output->write(buffer.data(), got, stop))
                return;
            if (status != Mpg123Decoder::ReadStatus::More) {
                m_output->markEnd();
                return;
            }
        }
    });
}

void Mpg123Engine::stopFeeder()
{
    if (!m_feeder.joinable())
        return;
    m_feeder.request_stop();
    // Wakes a write that is blocked waiting for room in the output, so it sees the stop request;
    // without this, join could wait for the device to drain.
    m_output->wakeProducer();
    m_feeder.join();
}

qint32 Mpg123Engine::frameAt(qint64 sample) const
{
    // Sample 11520 at 1152 samples per frame gives frame 10. Any sample at or past sampleCount
    // gives frameCount, which is used as the end.
    if (sample >= m_decoder->sampleCount())
        return qint32(m_decoder->frameCount());
    // Before the end, never the end: a stream converted from frames of
    // another rate can hold more samples than its frames at the first rate.
    return qint32(std::min(sample / m_decoder->samplesPerFrame(), m_decoder->frameCount() - 1));
}

void Mpg123Engine::tick()
{
    if (m_mode == Mode::Decode) {
        if (!m_job)
            return;
        if (!m_job->isFinished()) {
            // Capped one below FrameCount, so the last frame is reported only once the job has
            // succeeded.
            report(std::min(frameAt(m_job->progress().done), FrameCount() - 1));
            return;
        }
        const JobResult result = m_job->result();
        // stopAll runs before the signals, so their handlers find the engine stopped. The result
        // was copied before the job was reset.
        stopAll();
        if (result.succeeded())
            report(FrameCount(), true);
        else if (result.outcome != JobResult::Outcome::Cancelled) // by the program's end: nobody to tell
            emit ErrorOccurred(QStringLiteral("Cannot decode %1: %2.").arg(quoted(m_inputPath), result.message));
        return;
    }
    if (m_state != State::Playing)
        return;
    if (m_output->isLost()) {
        // The position is read before stopAll closes the output.
        m_startSample = m_output->position(); // the next Play carries on from here
        stopAll();
        emit ErrorOccurred(
            QStringLiteral("Playback of %1 stopped: the sound device went away.").arg(quoted(m_inputPath)));
        return;
    }
    if (m_output->finished()) {
        endPlayback();
        return;
    }
    report(frameAt(m_output->position()));
}

void Mpg123Engine::endPlayback()
{
    stopAll();
    m_startSample = 0;
    report(FrameCount(), true);
}

void Mpg123Engine::report(qint32 frame, bool always)
{
    // Repeated frames are not emitted again. A caller that resets m_lastReported to -1, or passes
    // `always`, forces the next report, so the end is always told.
    if (frame == m_lastReported && !always)
        return;
    m_lastReported = frame;
    emit PositionChanged(frame);
}

void Mpg123Engine::reportLater(qint32 frame)
{
    // Queued, so PositionChanged arrives on the engine's thread after the calling method has
    // returned.
    QMetaObject::invokeMethod(
        this, [this, frame] { report(frame); }, Qt::QueuedConnection);
}

void Mpg123Engine::raiseLater(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { emit ErrorOccurred(message); }, Qt::QueuedConnection);
}
