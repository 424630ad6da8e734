#include "encoder/encodejob.h"

#include "encoder/lameframes.h"
#include "core/resampler.h"
#include "encoder/wavreader.h"
#include "fileio/atomicfile.h"
#include "fileio/filetext.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using FileText::quoted;

namespace {

struct LameDeleter {
    void operator()(lame_global_flags *lame) const { lame_close(lame); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

// A LAME instance for MPEG-1 Layer III, with the Xing/LAME header where the
// output can be gone back over (`headerFrame`), without any into a pipe: constant
// bitrate at LAME's default quality, as the lame command uses for -b, unless
// the plan asks for VBR, another quality or mono. It gets its input at the
// output rate already: LAME's own resampler is not used.
LamePtr makeLame(int channels, const EncodePlan &plan, bool headerFrame)
{
    const int outputRate = plan.outputRate;
    LamePtr lame(lame_init());
    if (!lame)
        return nullptr;
    lame_set_in_samplerate(lame.get(), outputRate);
    lame_set_num_channels(lame.get(), channels);
    lame_set_out_samplerate(lame.get(), outputRate);
    if (plan.vbrQuality >= 0) {
        lame_set_VBR(lame.get(), vbr_default);
        lame_set_VBR_q(lame.get(), plan.vbrQuality);
    } else {
        lame_set_VBR(lame.get(), vbr_off);
        lame_set_brate(lame.get(), plan.kbps);
    }
    if (plan.quality >= 0)
        lame_set_quality(lame.get(), plan.quality);
    if (plan.mono)
        lame_set_mode(lame.get(), MONO);
    lame_set_bWriteVbrTag(lame.get(), headerFrame ? 1 : 0);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    lame_set_errorf(lame.get(), nullptr);
    lame_set_debugf(lame.get(), nullptr);
    lame_set_msgf(lame.get(), nullptr);
    if (lame_init_params(lame.get()) < 0)
        return nullptr;
    return lame;
}

// Float WAV files may hold samples beyond full scale, infinities and NaN. LAME
// takes floats in [-1, 1] only: beyond that its psychoacoustic model asserts
// and ends the whole program. Louder samples are clipped, as any conversion to
// integer samples would clip them; what is not a number becomes silence.
void fitFullScale(float *samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        samples[i] = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    }
}

} // namespace

// Everything the worker thread works with, made on the owner's thread so that
// what can fail fails before Encode() returns.
struct EncodeJob::Codec {
    std::unique_ptr<Resampler> resampler; // only when the rates differ
    std::unique_ptr<ReplayGainAnalysis> gain; // only when asked for
    LamePtr lame;
    AtomicFile output;
    int headerFrames = 0; // the Xing/LAME frame, written first as a placeholder; none into a pipe
    std::vector<float> resampled;
    std::vector<unsigned char> mp3 = std::vector<unsigned char>(size_t(1.25 * kBlockFrames) + 7200);
};

std::unique_ptr<EncodeJob> EncodeJob::start(std::unique_ptr<WavReader> reader, const EncodePlan &plan,
                                            std::function<void()> finished, QString *reason)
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
    if (!codec->lame) {
        *reason = QStringLiteral("The %4 file %1 cannot be encoded: the MP3 encoder refused "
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
                     std::function<void()> finished)
    : m_plan(std::move(plan)), m_reader(std::move(reader)), m_codec(std::move(codec)),
      m_onFinished(std::move(finished)), m_thread([this](std::stop_token stop) { run(stop); })
{
}

EncodeJob::~EncodeJob()
{
    m_thread.request_stop();
    m_thread.join();
}

bool EncodeJob::keptExisting() const
{
    return m_codec->output.keptExisting();
}

void EncodeJob::finish(bool succeeded, const QString &failure)
{
    if (!succeeded)
        m_codec->output.discard();
    m_succeeded = succeeded;
    m_failure = failure;
    m_finished.store(true, std::memory_order_release);
    if (m_onFinished)
        m_onFinished();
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
    const int bytes = channels == 2
        ? lame_encode_buffer_interleaved_ieee_float(lame, samples, int(frames), codec.mp3.data(), int(codec.mp3.size()))
        : lame_encode_buffer_ieee_float(lame, samples, samples, int(frames), codec.mp3.data(), int(codec.mp3.size()));
    if (bytes < 0) {
        finish(false, QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                          .arg(quoted(m_plan.wavPath))
                          .arg(bytes));
        return false;
    }
    QString reason;
    if (!codec.output.write(codec.mp3.data(), bytes, &reason)) {
        finish(false, QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason));
        return false;
    }
    // The header frame went out first, so it counts from the start; the last
    // frame is counted only once the file is complete.
    m_framesDone.store(std::min(codec.headerFrames + lame_get_frameNum(lame), m_plan.expectedFrames - 1),
                       std::memory_order_relaxed);
    return true;
}

void EncodeJob::run(std::stop_token stop)
{
    const int channels = m_reader->channels();
    Codec &codec = *m_codec;
    std::vector<float> pcm(size_t(kBlockFrames) * size_t(channels));
    const auto failWriting = [this](const QString &reason) {
        finish(false, QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason));
    };

    qint64 framesRead = 0;
    for (;;) {
        if (stop.stop_requested())
            return; // the output removes its temporary file
        const qint64 n = m_reader->read(pcm.data(), kBlockFrames);
        if (n < 0) {
            finish(false, QStringLiteral("Reading the %3 file %1 failed: %2.")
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

    // A file cut short while it was read ends before the length it had when
    // the encoding started: what is missing would be lost without a word.
    if (framesRead < m_reader->frames()) {
        finish(false, QStringLiteral("Reading the %4 file %1 failed: it ended after %2 of its %3 sample frames "
                                     "(was it cut short while being read?).")
                          .arg(quoted(m_plan.wavPath))
                          .arg(framesRead)
                          .arg(m_reader->frames())
                          .arg(m_reader->kind()));
        return;
    }

    lame_global_flags *lame = codec.lame.get();
    const int bytes = lame_encode_flush(lame, codec.mp3.data(), int(codec.mp3.size()));
    if (bytes < 0) {
        finish(false, QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                          .arg(quoted(m_plan.wavPath))
                          .arg(bytes));
        return;
    }
    QString reason;
    if (!codec.output.write(codec.mp3.data(), bytes, &reason))
        return failWriting(reason);
    // The header frame written first was a placeholder: now LAME knows the
    // length, the delay and the padding. (What went into a pipe stays as it is.)
    std::array<unsigned char, 2880> tag {};
    const size_t tagBytes = lame_get_lametag_frame(lame, tag.data(), tag.size());
    const std::optional<ReplayGainAnalysis::Result> gain =
        codec.gain ? codec.gain->result() : std::nullopt;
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
    m_framesDone.store((tagBytes > 0 ? 1 : 0) + lame_get_frameNum(lame), std::memory_order_relaxed);
    finish(true, {});
}
