#pragma once

#include "components/playerengine.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

class DecodeJob;
class Mpg123Decoder;
class SdlAudioOutput;
class WavSink;

// The player engine: libmpg123 decodes, SDL plays, libsndfile writes WAV files.
//
// Positions are frames of the track's timeline: frame n starts at sample
// n * samples-per-frame of the (gapless) audio, and the end of the track is
// frame FrameCount(). During playback the position is the frame being heard,
// taken from the samples the sound device has consumed.
//
// Transport: Play starts from frame 0, or from where Seek put the stopped
// track; it resumes when paused and does nothing while playing. Stop rewinds to
// frame 0. At the end of the track playback stops by itself with the position
// at FrameCount(); the next Play starts again from frame 0.
//
// Decoding (OpenFile with an output path): Play decodes the whole file into
// the WAV file on a worker thread; Pause holds and resumes it, Stop abandons it,
// Seek does not apply. The last report of a decode that succeeded is
// FrameCount(), and the file then holds exactly sampleCount() samples; one that
// failed (a file cut short while it is read, a write that fails) raises
// ErrorOccurred instead and leaves no file.
//
// Damage in a file is passed over, up to its end, in playback and decoding
// alike; skippedBytes() tells how much. A stream that changes its rate or
// channel count part-way is played and decoded whole in the format of its
// first frames.
//
// Positions are reported on the UI thread by a timer that runs only while the
// engine plays or decodes (about 25 a second, and only when changed).
class Mpg123Engine final : public PlayerEngine {
    Q_OBJECT
public:
    explicit Mpg123Engine(QObject *parent = nullptr);
    ~Mpg123Engine() override;

    // The statuses the members answer (no caller branches on them).
    enum Status : qint16 {
        Done = 0,
        SeekClamped = 1,     // Seek: the frame lay outside the track and was clamped
        LevelClamped = 1,    // SetVolume: a level lay outside 0 to 100 and was clamped
        NotApplicable = -1,  // nothing chosen or open, or a Seek while decoding
        OutputUnusable = -2, // OpenFile: the WAV file cannot be written there
        InputUnusable = -3,  // OpenFile: the MP3 file cannot be read or decoded
    };

    qint16 OpenFile(const QString &inputPath, const QString &outputPath) override;
    qint16 Play() override;
    qint16 Pause() override;
    qint16 Seek(qint32 frame) override;
    qint16 Stop() override;
    qint16 SetVolume(qint16 left, qint16 right) override;
    qint32 SampleFrequency() override;
    qint32 Bitrate() override;
    qint32 FrameCount() override;

    // Beyond the window contract, for the command-line companion.
    int sampleRate() const;      // Hz; 0 when nothing is open
    int channels() const;        // 0 when nothing is open
    qint64 sampleCount() const;  // samples per channel; 0 when nothing is open
    int samplesPerFrame() const; // 1152 or 576: frame n starts at sample n times this
    // Why the last open failed, as a sentence naming the file; empty after a good one.
    QString openFailure() const { return m_openFailure; }
    // Bytes of damage passed over since the track last played or decoded from
    // its start; final once a decode has finished.
    qint64 skippedBytes() const;

    // Where decodes write: by default a WAV file at the output path; a test or
    // a fuzzer may hand in sinks that keep the samples in memory instead.
    using WavSinkFactory = std::function<std::unique_ptr<WavSink>()>;
    void setWavSinkFactory(WavSinkFactory factory) { m_sinkFactory = std::move(factory); }
    // Threads a decode splits the file across: 0 (the default) for its share
    // of the machine's cores, 1 for a single pass (see DecodeJob).
    void setDecodeThreads(int threads) { m_decodeThreads = threads; }

    // The gain a volume level gives: (level / 100)^3, a curve close to how
    // loudness is heard (75 is about -7.5 dB, 50 about -18 dB); 0 is silence,
    // 100 leaves the samples untouched.
    static float gainForLevel(int level);
    static constexpr int InitialVolume = 75;

private:
    enum class Mode { None, Playback, Decode };
    enum class State { Stopped, Playing, Paused };

    qint16 playTrack();
    qint16 playDecode();
    void resumeOutput();
    void stopAll();
    void startFeeder();
    void stopFeeder();
    void requireTrack() const;
    void tick();
    void endPlayback();
    void report(qint32 frame, bool always = false);
    void reportLater(qint32 frame);
    void raiseLater(const QString &message);
    qint32 frameAt(qint64 sample) const;

    std::unique_ptr<Mpg123Decoder> m_decoder;
    std::unique_ptr<SdlAudioOutput> m_output; // created on the first Play
    std::unique_ptr<DecodeJob> m_job;
    WavSinkFactory m_sinkFactory;
    int m_decodeThreads = 0;
    std::jthread m_feeder;
    QTimer m_timer;

    Mode m_mode = Mode::None;
    State m_state = State::Stopped;
    QString m_inputPath;
    QString m_outputPath;
    QString m_openFailure;
    qint64 m_startSample = 0;
    qint32 m_lastReported = -1;
    int m_volume[2]{InitialVolume, InitialVolume};
};
