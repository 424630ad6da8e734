#pragma once

#include "components/encoder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class WavReader;

// The encoder object: libsndfile reads the WAV file, LAME writes MPEG-1 Layer III
// at constant bitrate with the Xing/LAME header frame ("Info"), so players know
// the exact length and the encoder delay and padding.
//
// Settings, as the encoder window writes them:
// - SampleRate: 32000, 44100 or 48000 Hz; other positive values go to the
//   nearest of these (MPEG-1 has no other rates), 0 or less means not chosen.
//   Not chosen: the WAV file's own rate when it is one of the three, else
//   44100. When the file's rate differs, the worker converts it with libsoxr
//   (see Resampler) and LAME encodes at the output rate.
// - BitRate: bits per second; values MPEG-1 Layer III cannot carry go to the
//   nearest rate it can (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224,
//   256, 320 kbit/s; halfway goes up), 0 or less means not chosen: 128 kbit/s.
// More than two channels are mixed down to stereo (see WavReader).
//
// Encode() while an encoding runs cancels that encoding (its temporary file is
// removed, its pending reports are dropped) and starts the new one.
class LameEncoder final : public Encoder {
    Q_OBJECT
public:
    explicit LameEncoder(QObject *parent = nullptr);
    ~LameEncoder() override;

    // Status: 0 ready; -1 the WAV file cannot be used; -2 the MP3 file cannot
    // be written; -3 the MP3 path names the WAV file.
    qint32 Open(const QString &wavPath, const QString &mp3Path) override;
    void Encode() override;
    // While an encoding runs, and after it until the next Open() or setting,
    // that encoding's count; otherwise the count for what Open() prepared at the
    // current settings. The Xing/LAME header frame counts as a frame.
    qint32 GetFrameCount() override;
    void setSampleRate(qint32 hertz) override;
    void setBitRate(qint32 bitsPerSecond) override;

    // The rate and bitrate the next encoding uses (0 when nothing is opened).
    int outputSampleRate() const;
    int outputBitRate() const; // bits per second

    // Beyond the window contract, for the command-line companion; the windows
    // leave these alone and get constant bitrate at LAME's default quality.
    // VBR quality 0 (best) to 9, or -1 for constant bitrate; LAME's algorithm
    // quality 0 (best) to 9, or -1 for its default; a mono MP3 from any input.
    void setVbrQuality(int quality);
    void setAlgorithmQuality(int quality);
    void setMono(bool mono);
    int vbrQuality() const { return m_vbrQuality; }
    int outputChannels() const; // 0 when nothing is opened
    // Whether the MP3 starts with the Xing/LAME header frame, which
    // GetFrameCount() counts beside the audio frames.
    bool writesHeaderFrame() const;
    // Runs on the worker thread once the MP3 is complete in its temporary file,
    // before the rename (to add a tag, say). An answer of false fails the
    // encoding with `reason`.
    using Finisher = std::function<bool(const QString &temporaryPath, QString *reason)>;
    void setFinisher(Finisher finisher) { m_finisher = std::move(finisher); }

    static int nearestSampleRate(int hertz);
    static int nearestBitRate(int bitsPerSecond);

    // Frames read from the file, and at most handed to LAME, per call: a block
    // is the unit of cancelling and of memory use.
    static constexpr int kBlockFrames = 8192;

private:
    struct Source {
        qint64 frames = 0;
        int sampleRate = 0;
        int channels = 0; // after the downmix: 1 or 2
    };
    struct Job;
    struct Prediction {
        qint64 frames = -1;
        int inputRate = 0;
        int outputRate = 0;
        int channels = 0;
        int kbps = 0;
        qint32 count = 0;
    };

    // Checks both paths; on failure answers the status and sets `message`.
    qint32 check(const QString &wavPath, const QString &mp3Path, Source *source, QString *message,
                 std::unique_ptr<WavReader> *keepReader = nullptr) const;
    qint32 predictedFrameCount(const Source &source) const;
    void stopWorker();
    void run(Job &job);
    void postProgress(quint64 generation, qint32 frames, bool final);
    void postFailure(quint64 generation, const QString &message);
    void deliverProgress(quint64 generation, qint32 frames, bool final);
    void deliverFailure(quint64 generation, const QString &message);
    void settingsChanged();

    QString m_wavPath;
    QString m_mp3Path;
    bool m_opened = false;   // Open() was called
    qint32 m_status = -1;
    Source m_source;
    mutable Prediction m_prediction; // the last frame count worked out
    int m_sampleRate = 0;    // chosen, 0 when not chosen
    int m_bitRate = 0;
    int m_vbrQuality = -1;
    int m_quality = -1;
    bool m_mono = false;
    Finisher m_finisher;

    // UI-thread view of the running or last encoding.
    quint64 m_generation = 0;
    bool m_busy = false;
    bool m_keepCount = false;         // GetFrameCount() answers m_encodingFrames
    bool m_changedWhileBusy = false;
    qint32 m_encodingFrames = 0;

    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
};
