#include "encoder/encodejob.h"

#include "encoder/lameframes.h"
#include "encoder/lameinstance.h"
#include "encoder/segmentedencode.h"
#include "core/resampler.h"
#include "encoder/wavreader.h"
#include "fileio/atomicfile.h"
#include "fileio/filetext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using FileText::quoted;

// Everything the job's thread works with, made on the owner's thread so that
// what can fail fails before Encode() returns.
struct EncodeJob::Codec {
    std::unique_ptr<Resampler> resampler;     // only when the rates differ
    std::unique_ptr<ReplayGainAnalysis> gain; // only when asked for
    LamePtr lame;
    AtomicFile output;
    int headerFrames = 0; // the Xing/LAME frame, written first as a placeholder; none into a pipe
    // Whether the file may be encoded in segments at once (see SegmentedEncode):
    // it is long enough and gets a header frame. Whether it is depends on the
    // cores the job gets when it runs.
    bool segmentable = false;
    std::vector<float> resampled;
    std::vector<unsigned char> mp3 = std::vector<unsigned char>(size_t(1.25 * kBlockFrames) + 7200);
};

std::unique_ptr<EncodeJob> EncodeJob::start(std::unique_ptr<WavReader> reader, const EncodePlan &plan,
                                            Finished finished, QString *reason)
{
    auto codec = std::make_unique<Codec>();
    const int channels = reader->channels();
    QString clause;
    if (reader->sampleRate() != plan.outputRate) {
        codec->resampler = Resampler::create(reader->sampleRate(), plan.outputRate, channels, &clause);
        if (!codec->resampler) {
            *reason = QStringLiteral("The %5 file %1 cannot be encoded: %2 (%3 Hz to %4 Hz).")
                          .arg(quoted(plan.wavPath), clause)
                          .arg(reader->sampleRate())
                          .arg(plan.outputRate)
                          .arg(reader->kind());
            return nullptr;
        }
        codec->resampled.resize(size_t(kBlockFrames) * size_t(channels));
    }
    if (plan.stream) {
        codec->output.openStream(plan.stream);
    } else if (!codec->output.open(plan.mp3Path, &clause,
                                   plan.keepExisting ? AtomicFile::Existing::Keep : AtomicFile::Existing::Replace)) {
        *reason = QStringLiteral("The MP3 file %1 cannot be written: %2.").arg(quoted(plan.mp3Path), clause);
        return nullptr;
    }
    // The header frame is written first as a placeholder and filled in at the
    // end: a pipe would keep the placeholder, so it gets none.
    const bool headerFrame = plan.headerFrame && codec->output.canRewrite();
    codec->headerFrames = headerFrame
            && LameFrames::headerFrameFits(plan.vbrQuality >= 0 ? LameFrames::kVbrHeaderKbps : plan.kbps,
                                           plan.outputRate, plan.mono ? 1 : channels)
        ? 1
        : 0;
    codec->lame = makeLame(channels, plan, headerFrame);
    const qint64 samples = codec->resampler
        ? Resampler::outputFrames(reader->frames(), reader->sampleRate(), plan.outputRate)
        : reader->frames();
    codec->segmentable = plan.threads != 1 && codec->headerFrames == 1
        && samples >= 2 * qint64(SegmentedEncode::segmentFramesFor(plan)) * LameFrames::kSamplesPerFrame;
    if (!codec->lame) {
        *reason = QStringLiteral(
                      "The %4 file %1 cannot be encoded: the MP3 encoder refused "
                      "its format (%2 Hz, %3 channels).")
                      .arg(quoted(plan.wavPath))
                      .arg(reader->sampleRate())
                      .arg(reader->fileChannels())
                      .arg(reader->kind());
        return nullptr;
    }
    // Of the audio as LAME encodes it, its own scaling included.
    if (plan.replayGain && ReplayGainAnalysis::supportsRate(plan.outputRate))
        codec->gain = std::make_unique<ReplayGainAnalysis>(plan.outputRate, plan.mono ? 1 : channels,
                                                           lame_get_scale(codec->lame.get()));
    return std::unique_ptr<EncodeJob>(new EncodeJob(std::move(reader), std::move(codec), plan, std::move(finished)));
}

EncodeJob::EncodeJob(std::unique_ptr<WavReader> reader, std::unique_ptr<Codec> codec, EncodePlan plan,
                     Finished finished)
    : ConversionJob(std::move(finished)),
      m_plan(std::move(plan)),
      m_reader(std::move(reader)),
      m_codec(std::move(codec))
{
    launch();
}

EncodeJob::~EncodeJob()
{
    stopAndWait();
}

ConversionJob::Progress EncodeJob::progress() const
{
    return {m_framesDone.load(std::memory_order_relaxed), m_plan.expectedFrames};
}

void EncodeJob::discardOutput()
{
    m_codec->output.discard();
}

void EncodeJob::failWith(const QString &failure)
{
    fail(failure, m_codec->output.keptExisting());
}

void EncodeJob::finishWritten(qint64 frames)
{
    m_framesDone.store(qint32(frames), std::memory_order_relaxed);
    succeed(m_plan.stream ? QString() : m_plan.mp3Path);
}

// Hands `frames` frames at the output rate (at most kBlockFrames) to LAME and
// writes what it makes; false once the job has finished with a failure.
bool EncodeJob::encodeBlock(float *samples, qint64 frames)
{
    const int channels = m_reader->channels();
    Codec &codec = *m_codec;
    lame_global_flags *lame = codec.lame.get();
    fitFullScale(samples, size_t(frames) * size_t(channels));
    if (codec.gain)
        codec.gain->feed(samples, frames, channels);
    const int bytes = encodeInterleaved(lame, channels, samples, int(frames), codec.mp3.data(), int(codec.mp3.size()));
    if (bytes < 0) {
        failWith(QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                     .arg(quoted(m_plan.wavPath))
                     .arg(bytes));
        return false;
    }
    QString reason;
    if (!codec.output.write(codec.mp3.data(), bytes, &reason)) {
        failWith(QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason));
        return false;
    }
    // The header frame went out first, so it counts from the start; the last
    // frame is counted only once the file is complete.
    m_framesDone.store(std::min(codec.headerFrames + lame_get_frameNum(lame), m_plan.expectedFrames - 1),
                       std::memory_order_relaxed);
    return true;
}

void EncodeJob::work(std::stop_token stop)
{
    // A running encoding takes its part of the cores: jobs that share them
    // out (this one's segments too) count it.
    WorkPool &pool = WorkPool::shared();
    const WorkPool::JobSlot slot(pool);
    if (m_codec->segmentable && (m_plan.threads > 1 || (m_plan.threads <= 0 && pool.shareOfCores() > 1)))
        return runSegmented(stop);
    const int channels = m_reader->channels();
    Codec &codec = *m_codec;
    std::vector<float> pcm(size_t(kBlockFrames) * size_t(channels));
    const auto failWriting = [this](const QString &reason) {
        failWith(QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason));
    };

    qint64 framesRead = 0;
    for (;;) {
        if (stop.stop_requested())
            return; // the output removes its temporary file
        const qint64 n = m_reader->read(pcm.data(), kBlockFrames);
        if (n < 0) {
            failWith(QStringLiteral("Reading the %3 file %1 failed: %2.")
                         .arg(quoted(m_plan.wavPath), m_reader->errorText())
                         .arg(m_reader->kind()));
            return;
        }
        if (n == 0)
            break;
        framesRead += n;
        if (!codec.resampler) {
            if (!encodeBlock(pcm.data(), n))
                return;
            continue;
        }
        // Out-of-range or NaN input would otherwise poison the resampler's filter.
        fitFullScale(pcm.data(), size_t(n) * size_t(channels));
        for (qint64 taken = 0; taken < n;) {
            qint64 consumed = 0;
            const qint64 made = codec.resampler->process(pcm.data() + taken * channels, n - taken, &consumed,
                                                         codec.resampled.data(), kBlockFrames);
            if (made > 0 && !encodeBlock(codec.resampled.data(), made))
                return;
            if (consumed == 0 && made == 0)
                break; // cannot happen with room for output; never loop for ever
            taken += consumed;
        }
    }
    if (codec.resampler) {
        while (const qint64 made = codec.resampler->drain(codec.resampled.data(), kBlockFrames)) {
            if (stop.stop_requested())
                return;
            if (!encodeBlock(codec.resampled.data(), made))
                return;
        }
    }

    if (failedCutShort(framesRead))
        return;

    lame_global_flags *lame = codec.lame.get();
    const int bytes = lame_encode_flush(lame, codec.mp3.data(), int(codec.mp3.size()));
    if (bytes < 0) {
        failWith(QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                     .arg(quoted(m_plan.wavPath))
                     .arg(bytes));
        return;
    }
    QString reason;
    if (!codec.output.write(codec.mp3.data(), bytes, &reason))
        return failWriting(reason);
    // The header frame written first was a placeholder: now LAME knows the
    // length, the delay and the padding. (What went into a pipe stays as it is.)
    std::array<unsigned char, 2880> tag{};
    const size_t tagBytes = lame_get_lametag_frame(lame, tag.data(), tag.size());
    const std::optional<ReplayGainAnalysis::Result> gain = codec.gain ? codec.gain->result() : std::nullopt;
    if (gain && tagBytes > 0 && tagBytes <= tag.size())
        LameFrames::writeReplayGain(tag.data(), qint64(tagBytes), gain->gainDb, gain->peak);
    if (tagBytes > 0 && tagBytes <= tag.size() && codec.output.canRewrite()
        && !codec.output.writeAt(0, tag.data(), qint64(tagBytes), &reason))
        return failWriting(reason);
    if (stop.stop_requested())
        return;
    // A pipe or a device written in place has no file to finish.
    if (m_plan.finisher && !codec.output.temporaryPath().isEmpty()
        && !m_plan.finisher(codec.output.temporaryPath(), gain, &reason))
        return failWriting(reason);
    if (!codec.output.commit(&reason))
        return failWriting(reason);
    finishWritten((tagBytes > 0 ? 1 : 0) + lame_get_frameNum(lame));
}

bool EncodeJob::failedCutShort(qint64 framesRead)
{
    if (framesRead >= m_reader->frames())
        return false;
    failWith(QStringLiteral("Reading the %4 file %1 failed: it ended after %2 of its %3 sample frames "
                            "(was it cut short while being read?).")
                 .arg(quoted(m_plan.wavPath))
                 .arg(framesRead)
                 .arg(m_reader->frames())
                 .arg(m_reader->kind()));
    return true;
}

void EncodeJob::runSegmented(std::stop_token stop)
{
    const int channels = m_reader->channels();
    Codec &codec = *m_codec;
    const auto failWriting = [this](const QString &reason) {
        failWith(QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason));
    };
    const auto failEncoding = [this](int code) {
        failWith(QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                     .arg(quoted(m_plan.wavPath))
                     .arg(code));
    };

    // The header frame's settings fields come from LAME itself: the job's own
    // instance encodes a moment of silence and makes its header frame, which
    // is written as the placeholder and completed for the joined stream at the
    // end.
    lame_global_flags *lame = codec.lame.get();
    std::vector<float> silence(size_t(3 * LameFrames::kSamplesPerFrame * channels));
    const int made = encodeInterleaved(lame, channels, silence.data(), 3 * LameFrames::kSamplesPerFrame,
                                       codec.mp3.data(), int(codec.mp3.size()));
    if (made < 0)
        return failEncoding(made);
    const int flushed = lame_encode_flush(lame, codec.mp3.data(), int(codec.mp3.size()));
    if (flushed < 0)
        return failEncoding(flushed);
    std::vector<unsigned char> header(2880);
    const size_t headerBytes = lame_get_lametag_frame(lame, header.data(), header.size());
    if (headerBytes == 0 || headerBytes > header.size())
        return failEncoding(-1);
    header.resize(headerBytes);
    const std::vector<unsigned char> placeholder(headerBytes);
    QString reason;
    if (!codec.output.write(placeholder.data(), qint64(placeholder.size()), &reason))
        return failWriting(reason);
    m_framesDone.store(1, std::memory_order_relaxed);

    // The audio at the output rate, block by block, as the one-core path gets it.
    std::vector<float> pcm(size_t(kBlockFrames) * size_t(channels));
    qint64 pcmFrames = 0;
    qint64 pcmTaken = 0;
    qint64 framesRead = 0;
    bool inputEnded = false;
    const auto read = [&](float *into, qint64 capacity) -> qint64 {
        const qint64 n = m_reader->read(into, std::min<qint64>(capacity, kBlockFrames));
        if (n < 0) {
            failWith(QStringLiteral("Reading the %3 file %1 failed: %2.")
                         .arg(quoted(m_plan.wavPath), m_reader->errorText())
                         .arg(m_reader->kind()));
            return -1;
        }
        framesRead += n;
        fitFullScale(into, size_t(n) * size_t(channels));
        return n;
    };
    const auto audio = [&](float *out, qint64 capacity) -> qint64 {
        if (!codec.resampler)
            return read(out, capacity);
        for (;;) {
            if (!inputEnded && pcmTaken == pcmFrames) {
                const qint64 n = read(pcm.data(), kBlockFrames);
                if (n < 0)
                    return -1;
                inputEnded = n == 0;
                pcmFrames = n;
                pcmTaken = 0;
            }
            qint64 got = 0;
            if (inputEnded) {
                got = codec.resampler->drain(out, capacity);
            } else {
                qint64 consumed = 0;
                got = codec.resampler->process(pcm.data() + pcmTaken * channels, pcmFrames - pcmTaken, &consumed, out,
                                               capacity);
                pcmTaken = consumed == 0 && got == 0 ? pcmFrames : pcmTaken + consumed;
            }
            fitFullScale(out, size_t(got) * size_t(channels));
            if (got > 0 || inputEnded)
                return got;
        }
    };
    // The segments read the audio once, in order: the whole track's loudness
    // is analysed here, as the one-core path does block by block.
    const SegmentedEncode::Source source = [&](float *out, qint64 capacity) -> qint64 {
        const qint64 got = audio(out, capacity);
        if (got > 0 && codec.gain)
            codec.gain->feed(out, got, channels);
        return got;
    };

    SegmentedEncode segments(m_plan, channels, WorkPool::shared(), m_plan.threads,
                             SegmentedEncode::segmentFramesFor(m_plan));
    QString failure;
    if (!segments.run(source, codec.output, stop, m_framesDone, m_plan.expectedFrames - 1, &failure)) {
        if (!failure.isEmpty())
            failWith(failure);
        return; // stopped, or the source has said why
    }
    m_segmentStats = {segments.joins(),   segments.grown(),    segments.shifted(),
                      segments.bridged(), segments.reseeded(), segments.retries()};
    if (failedCutShort(framesRead))
        return;
    if (!segments.summary().completeHeaderFrame(header.data(), int(header.size()), segments.samples(),
                                                segments.lastFrame().data())) {
        failWith(QStringLiteral("Encoding %1 failed: its Xing/LAME header frame cannot be completed.")
                     .arg(quoted(m_plan.wavPath)));
        return;
    }
    const std::optional<ReplayGainAnalysis::Result> gain = codec.gain ? codec.gain->result() : std::nullopt;
    if (gain)
        LameFrames::writeReplayGain(header.data(), qint64(header.size()), gain->gainDb, gain->peak);
    if (!codec.output.writeAt(0, header.data(), qint64(header.size()), &reason))
        return failWriting(reason);
    if (stop.stop_requested())
        return;
    if (m_plan.finisher && !m_plan.finisher(codec.output.temporaryPath(), gain, &reason))
        return failWriting(reason);
    if (!codec.output.commit(&reason))
        return failWriting(reason);
    finishWritten(1 + segments.summary().frames());
}
