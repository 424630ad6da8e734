#pragma once

#include "core/conversionjob.h"
#include "encoder/replaygain.h"
#include "fileio/atomicfile.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class WavReader;

// Called on an encoding's thread once the MP3 is complete in its temporary
// file, before the rename (to add a tag), with the track's ReplayGain when it
// was asked for and the audio holds at least one 50 ms block; false fails the
// encoding with `reason`.
using EncodeFinisher = std::function<bool(const QString &temporaryPath,
                                          const std::optional<ReplayGainAnalysis::Result> &gain, QString *reason)>;

// What one encoding makes: the MP3 file, its rate and bitrate, and the number
// of frames it will hold (worked out before it starts).
struct EncodePlan {
    QString wavPath;
    QString mp3Path;
    int outputRate = 0;        // Hz: 32000, 44100 or 48000
    int kbps = 0;              // constant bitrate
    qint32 expectedFrames = 0; // the Xing/LAME header frame included
    // Whether the MP3 gets the Xing/LAME header frame: not into a pipe or a
    // device, where the placeholder written first could not be filled in.
    bool headerFrame = true;
    // Beyond the windows' constant bitrate (the companion's options): LAME's
    // VBR quality 0-9 or -1 for constant bitrate, its algorithm quality 0-9 or
    // -1 for its default, a mono MP3 from any input.
    int vbrQuality = -1;
    int quality = -1;
    bool mono = false;
    // A file that appears at mp3Path while encoding: kept, failing the job
    // (the companion's --no-clobber), instead of replaced.
    bool keepExisting = false;
    // Encoders run at once on one file: 0 for the job's share of the cores
    // (WorkPool::shareOfCores(), the encodings and decodings running at once
    // sharing them), 1 for one. Short files and outputs without a header
    // frame get one whatever is asked.
    int threads = 0;
    // The length of the stretches encoded at once, in frames: 0 for about
    // SegmentedEncode::kSegmentSeconds (shorter lengths are for tests).
    int segmentFrames = 0;
    // For tests: segments joined without their silent starts and without
    // bridges (SegmentedEncode), so that noise reaches the last resorts.
    bool plainJoins = false;
    // ReplayGain 1.0 (the companion's --replaygain): analysed from the samples
    // as LAME gets them, so over the whole track, written into the LAME tag
    // and handed to the finisher.
    bool replayGain = false;
    EncodeFinisher finisher;
    // When set, the MP3 goes into it frame by frame as LAME makes them, not
    // into a file at mp3Path (which then names the output in messages only):
    // written as into a pipe, without the header frame, the finisher or a rename.
    AtomicFile::Stream stream;
};

// Encodes a whole WAV file into an MP3 file, as fast as LAME allows, through
// an AtomicFile: the target appears only when complete. A file long enough for
// two segments, written where its header frame can be filled in, is encoded on
// several cores (see SegmentedEncode): the job's thread then reads and
// converts the audio and joins what the encoders make. The WAV samples are
// converted to the output rate with libsoxr when the rates differ. Cancelling
// or destroying the job before it finishes abandons it and removes the
// temporary file; that takes at most one block (a few milliseconds).
//
// The job is a ConversionJob (core/conversionjob.h), run on a thread of the
// shared WorkPool as a DecodeJob is: its progress is frames written (the
// header frame included) of plan().expectedFrames, and it ends in one
// JobResult: `written` is the MP3 file (empty into a stream), KeptExisting
// says that keepExisting kept a file found at mp3Path.
class EncodeJob final : public ConversionJob {
public:
    // Prepares everything that can fail before a sample is read (the resampler,
    // LAME, the temporary file) and starts. On failure answers null and sets
    // `reason` to a sentence naming the file and why. Throws std::system_error
    // when no thread can be started.
    static std::unique_ptr<EncodeJob> start(std::unique_ptr<WavReader> reader, const EncodePlan &plan,
                                            Finished finished, QString *reason);
    ~EncodeJob();

    const EncodePlan &plan() const { return m_plan; }
    // Frames written, the header frame included, of plan().expectedFrames;
    // once succeeded, done is the frames the file holds.
    Progress progress() const override;
    // Once finished: how the segments were joined (all 0 on one core).
    struct SegmentStats {
        int joins = 0;    // joins made
        int grown = 0;    // of them, with the frame before the join made larger
        int shifted = 0;  // of them, with the next segment's main data moved later
        int bridged = 0;  // of them, through a bridge (a few frames of another encoder)
        int reseeded = 0; // segments encoded again with a longer lead-in
        int retries = 0;  // segments encoded again with the one before them
    };
    SegmentStats segmentStats() const { return m_segmentStats; }

    // Frames read from the file, and at most handed to LAME, per call: a block
    // is the unit of cancelling and of memory use.
    static constexpr int kBlockFrames = 8192;

private:
    struct Codec;
    EncodeJob(std::unique_ptr<WavReader> reader, std::unique_ptr<Codec> codec, EncodePlan plan, Finished finished);

    void work(std::stop_token stop) override;
    void discardOutput() override;
    void runSegmented(std::stop_token stop);
    bool encodeBlock(float *samples, qint64 frames);
    // A file cut short while it was read ends before the length it had when
    // the encoding started: fails the job saying so (true), or answers false.
    bool failedCutShort(qint64 framesRead);
    // Fails the job with `failure`: KeptExisting when the output kept a file
    // that appeared at mp3Path.
    void failWith(const QString &failure);
    void finishWritten(qint64 frames);

    const EncodePlan m_plan;
    std::unique_ptr<WavReader> m_reader;
    std::unique_ptr<Codec> m_codec;
    std::atomic<qint32> m_framesDone{0};
    SegmentStats m_segmentStats;
};
