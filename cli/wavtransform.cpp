/*
 * Rewrites a WAV file block by block, 16384 frames at a time. Each block is read as floats, and
 * frames before the span are passed over. Stereo can be mixed to mono, and the rate can be
 * converted through the Resampler. Samples are turned into 16-bit integers and written by an
 * AtomicWavWriter, whose frame count is set when it opens. Only commit() makes the output appear;
 * any earlier return leaves no output file.
 */
#include "wavtransform.h"

#include "core/resampler.h"
#include "encoder/wavreader.h"
#include "engine/atomicwavwriter.h"
#include "interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr qint64 kBlock = 16384;

void toInt16(const float *in, qint64 count, std::vector<int16_t> *out)
{
    out->resize(size_t(count));
    // Scaled by 32768 and clamped, so 1.0 becomes 32767, -1.0 becomes -32768 and 0.5 becomes
    // 16384.
    for (qint64 i = 0; i < count; ++i)
        (*out)[size_t(i)] = int16_t(std::clamp(std::lrint(double(in[i]) * 32768.0), -32768L, 32767L));
}

} // namespace

bool transformWav(const QString &from, const QString &to, bool mono, int rate, WavShape *written, QString *reason,
                  AtomicFile::Existing existing, bool *kept, WavSpan span)
{
    std::unique_ptr<WavReader> reader = WavReader::open(from, reason);
    if (!reader)
        return false;
    const int inChannels = reader->channels();
    const int channels = mono ? 1 : inChannels;
    const int outRate = rate > 0 ? rate : reader->sampleRate();
    std::unique_ptr<Resampler> resampler;
    if (outRate != reader->sampleRate()) {
        resampler = Resampler::create(reader->sampleRate(), outRate, channels, reason);
        if (!resampler)
            return false;
    }
    const qint64 first = std::clamp<qint64>(span.first, 0, reader->frames());
    // With 1000 frames, first 900 and count 500, only 100 frames are taken. A first past the end
    // is clamped to the end, so nothing is taken.
    const qint64 taken = span.count < 0 ? reader->frames() - first : std::min(span.count, reader->frames() - first);
    AtomicWavWriter writer(existing);
    // The output frame count is predicted before anything is written, because the writer needs it
    // when it opens.
    const qint64 frames = resampler ? Resampler::outputFrames(taken, reader->sampleRate(), outRate) : taken;
    if (!writer.open(to, outRate, channels, frames, reason))
        return false;

    std::vector<float> block(size_t(kBlock * inChannels));
    std::vector<float> converted(size_t(kBlock * channels));
    std::vector<int16_t> pcm;
    qint64 total = 0;
    qint64 position = 0; // in the input
    const auto put = [&](const float *samples, qint64 frames) {
        toInt16(samples, frames * channels, &pcm);
        total += frames;
        return writer.write(pcm.data(), frames, reason);
    };
    for (;;) {
        if (Interrupt::caught()) {
            *reason = QStringLiteral("interrupted");
            return false; // the writer removes its temporary file
        }
        const qint64 want = std::min(kBlock, first + taken - position);
        if (want <= 0)
            break;
        const qint64 got = reader->read(block.data(), want);
        if (got < 0) {
            *reason = reader->errorText();
            return false;
        }
        if (got == 0)
            break;
        position += got;
        // Samples before the span are read and passed over.
        const qint64 skip = std::max<qint64>(0, first - (position - got));
        if (skip >= got)
            continue;
        const qint64 n = got - skip;
        if (skip > 0)
            std::copy(block.begin() + skip * inChannels, block.begin() + got * inChannels, block.begin());
        // The mix is done in place: index i is written from 2i and 2i+1, which are never below i,
        // so nothing is overwritten before it is read.
        if (mono && inChannels == 2) {
            for (qint64 i = 0; i < n; ++i)
                block[size_t(i)] = 0.5f * (block[size_t(2 * i)] + block[size_t(2 * i + 1)]);
        }
        if (!resampler) {
            if (!put(block.data(), n))
                return false;
            continue;
        }
        for (qint64 taken = 0; taken < n;) {
            qint64 consumed = 0;
            const qint64 made = resampler->process(block.data() + taken * channels, n - taken, &consumed,
                                                   converted.data(), kBlock);
            if (made > 0 && !put(converted.data(), made))
                return false;
            // A pass that neither consumes nor makes frames ends this block, so the loop cannot
            // spin.
            if (consumed == 0 && made == 0)
                break;
            taken += consumed;
        }
    }
    if (resampler) {
        // Flushes the frames the resampler still holds after the last input.
        while (const qint64 made = resampler->drain(converted.data(), kBlock)) {
            if (!put(converted.data(), made))
                return false;
        }
    }
    if (!writer.commit(reason)) {
        // `kept` is set only when the commit fails.
        if (kept)
            *kept = writer.keptExisting();
        return false;
    }
    *written = {outRate, channels, total};
    return true;
}
