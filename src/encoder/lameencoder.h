#pragma once

#include "components/encoder.h"

#include "encoder/encodejob.h"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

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
// removed, its pending reports are dropped) and starts the new one. The
// encoding itself is an EncodeJob; this object checks the files, works out the
// frame count and turns the job's progress into EncodeProgress reports.
class LameEncoder final : public Encoder {
    Q_OBJECT
public:
    explicit LameEncoder(QObject *parent = nullptr);
    ~LameEncoder() override;

    // Open()'s statuses.
    enum Status : qint32 {
        Ready = 0,
        WavUnusable = -1,   // missing, unreadable or not a WAV file
        Mp3Unwritable = -2, // no path, a folder, a missing or read-only folder
        Mp3IsWav = -3,      // the MP3 path names the WAV file (also through a link)
        NotOpened = 1,      // Open() has not been called: never returned
    };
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
    // Whether Open() takes the other sound files WavReader reads (AIFF, FLAC,
    // CAF, AU, W64) beside WAV files; messages then name the file's own kind.
    void setAcceptOtherFormats(bool accept) { m_acceptOthers = accept; }
    // Whether a file that appears at the MP3's name while encoding is kept
    // (the encoding then fails, keptExisting() true) rather than replaced.
    void setKeepExisting(bool keep) { m_keepExisting = keep; }
    bool keptExisting() const { return m_keptExisting; }
    // Encoders run at once on one file: 0 (the default) for one per core, 1
    // for one; see EncodeJob.
    void setThreads(int threads) { m_threads = std::max(threads, 0); }
    // After an encoding: how its segments were joined (all 0 on one core).
    EncodeJob::SegmentStats segmentStats() const { return m_segmentStats; }
    int outputChannels() const; // 0 when nothing is opened
    // Whether the MP3 starts with the Xing/LAME header frame, which
    // GetFrameCount() counts beside the audio frames.
    bool writesHeaderFrame() const;
    // Runs on the worker thread once the MP3 is complete in its temporary file,
    // before the rename (to add a tag, say). An answer of false fails the
    // encoding with `reason`.
    void setFinisher(EncodeFinisher finisher) { m_finisher = std::move(finisher); }
    // Whether the encoding works out the track's ReplayGain (see EncodePlan).
    void setReplayGain(bool analyse) { m_replayGain = analyse; }

    // When set, the next encodings send the MP3 into `stream` as it is made
    // (see EncodePlan::stream); the MP3 path then names it in messages only.
    void setStream(AtomicFile::Stream stream) { m_stream = std::move(stream); }

    static int nearestSampleRate(int hertz);
    static int nearestBitRate(int bitsPerSecond);

    static constexpr int kBlockFrames = EncodeJob::kBlockFrames;

private:
    // What Open() found: the reader stays open for the Encode() that follows.
    struct Prepared {
        qint32 status = NotOpened;
        QString message; // why the status is not 0, for Encode() to raise
        std::unique_ptr<WavReader> reader;
        qint64 frames = 0; // of the WAV file
        int sampleRate = 0;
        int channels = 0;       // after the downmix: 1 or 2
        bool rewritable = true; // the MP3 can be gone back over: not a pipe or a device
    };

    Prepared prepare(const QString &wavPath, const QString &mp3Path) const;
    qint32 predictedFrameCount() const;
    void report();
    void settingsChanged();

    QString m_wavPath;
    QString m_mp3Path;
    Prepared m_prepared;
    int m_sampleRate = 0; // chosen, 0 when not chosen
    int m_bitRate = 0;
    int m_vbrQuality = -1;
    int m_quality = -1;
    bool m_mono = false;
    int m_threads = 0;
    EncodeJob::SegmentStats m_segmentStats;
    bool m_acceptOthers = false;
    bool m_keepExisting = false;
    bool m_keptExisting = false; // by the last encoding
    bool m_replayGain = false;
    EncodeFinisher m_finisher;
    AtomicFile::Stream m_stream;

    std::unique_ptr<EncodeJob> m_job; // the running encoding, until its last report
    // The count of the last encoding, kept until the next Open() or setting.
    std::optional<qint32> m_keptCount;
    qint32 m_lastReported = -1;
    QTimer m_timer; // reads the running job's progress
};
