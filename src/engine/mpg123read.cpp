// Mpg123Decoder's reading: decoding frame by frame, passing over what is not
// audio, taking a change of format once enough frames agree on it, handing
// out exactly sampleCount() samples, and seeking.

#include "engine/mpg123decoder.h"

#include "engine/bufferedfilesource.h"
#include "engine/formatconverter.h"

#include <mpg123.h>

#include <algorithm>

// Opens the stream afresh, keeping what the scan learnt. Seeking back to the
// start is not quite the same: it leaves traces in the decoder's state (the odd
// sample of an MPEG-2 file one step off), while a fresh start decodes exactly
// as any other libmpg123 program does.
bool Mpg123Decoder::restart()
{
    if (m_atStart)
        return true; // freshly opened at the start: nothing to do
    mpg123_handle *mh = m_handle.get();
    const int rate = m_rate;
    const int channels = m_channels;
    QString reason;
    if (!openStream(&reason) || m_rate != rate || m_channels != channels) {
        m_rate = rate;
        m_channels = channels;
        m_failure = m_source->truncated ? cutShort() : QStringLiteral("it cannot be read from the start");
        return false;
    }
    if (!m_index.empty())
        mpg123_set_index(mh, m_index.data(), m_indexStep, m_index.size());
    m_converter->reset(m_rate, m_channels, m_rate, m_channels);
    resetReading(0);
    m_skipped.store(0, std::memory_order_relaxed);
    m_atStart = true;
    return true;
}

void Mpg123Decoder::resetReading(qint64 position)
{
    m_position = position;
    m_streamEnded = false;
    m_errorRun = 0;
    m_lastFrameEnd = -1;
    m_failure.clear();
    dropCandidate(false);
    m_converter->reset(m_rate, m_channels, m_converter->inputRate(), m_converter->inputChannels());
    m_decodingRate = m_converter->inputRate();
    m_decodingChannels = m_converter->inputChannels();
}

void Mpg123Decoder::dropCandidate(bool skipped)
{
    if (skipped && m_candidateBytes > 0)
        m_skipped.fetch_add(m_candidateBytes, std::memory_order_relaxed);
    m_candidate.clear();
    m_candidateFrames = 0;
    m_candidateBytes = 0;
}

// Converts a frame decoded from bytes `start` to m_lastFrameEnd; frames of
// another format count as audio once AgreeingFrames of them have come in a
// row, and wait in m_candidate until then.
void Mpg123Decoder::takeDecodedFrame(const unsigned char *audio, size_t bytes, off_t start)
{
    if (m_decodingRate == m_converter->inputRate() && m_decodingChannels == m_converter->inputChannels()) {
        m_converter->take(audio, bytes);
        return;
    }
    m_candidate.insert(m_candidate.end(), audio, audio + bytes);
    m_candidateBytes += qint64(m_lastFrameEnd - start);
    if (++m_candidateFrames >= AgreeingFrames) {
        m_converter->setInput(m_decodingRate, m_decodingChannels);
        m_converter->take(m_candidate.data(), m_candidate.size());
        dropCandidate(false);
    }
}

// libmpg123 decodes into another format from here on. Another change before
// the frames of the last one agreed means they were not audio.
void Mpg123Decoder::noteNewFormat()
{
    dropCandidate(true);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) == MPG123_OK && rate > 0 && channels >= 1
        && channels <= 2) {
        m_decodingRate = int(rate);
        m_decodingChannels = channels;
    }
}

// Decodes the next frame into the converter, or notes the end of the stream.
// Answers false when reading cannot go on.
bool Mpg123Decoder::decodeNextFrame(QString *failure)
{
    mpg123_handle *mh = m_handle.get();
    off_t number = 0;
    unsigned char *audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(mh, &number, &audio, &bytes);
    if (result == MPG123_OK) {
        m_errorRun = 0;
        const off_t start = mpg123_framepos(mh);
        if (m_lastFrameEnd >= 0 && start > m_lastFrameEnd)
            m_skipped.fetch_add(qint64(start - m_lastFrameEnd), std::memory_order_relaxed);
        m_lastFrameEnd = mpg123_tell_stream(mh);
        takeDecodedFrame(audio, bytes, start);
        return true;
    }
    if (result == MPG123_NEW_FORMAT) {
        noteNewFormat();
        return true;
    }
    if (result == MPG123_DONE) {
        dropCandidate(true);
        m_converter->drain();
        m_streamEnded = true;
        return true;
    }
    if (m_source->truncated) {
        *failure = cutShort();
        return false;
    }
    if (++m_errorRun > MaxErrorRun) {
        *failure = QStringLiteral("its audio cannot be decoded (%1)").arg(QString::fromUtf8(mpg123_strerror(mh)));
        return false;
    }
    return true;
}

qint64 Mpg123Decoder::read(int16_t *out, qint64 maxSamples, ReadStatus *status)
{
    m_atStart = false;
    const size_t channels = size_t(m_channels);
    qint64 written = 0;
    *status = ReadStatus::More;
    while (written < maxSamples) {
        const qint64 left = m_sampleCount - m_position;
        if (left <= 0) {
            *status = ReadStatus::End;
            break;
        }
        const qint64 wanted = std::min(left, maxSamples - written);
        if (const qint64 count = m_converter->handOut(out + size_t(written) * channels, wanted); count > 0) {
            written += count;
            m_position += count;
            continue;
        }
        if (m_streamEnded) {
            if (m_source->truncated) {
                m_failure = cutShort();
                *status = ReadStatus::Failed;
                break;
            }
            // The stream's conversions came out a little shorter than the
            // count: silence makes up the difference.
            std::fill_n(out + size_t(written) * channels, size_t(wanted) * channels, int16_t(0));
            written += wanted;
            m_position += wanted;
            continue;
        }
        QString failure;
        if (!decodeNextFrame(&failure)) {
            m_failure = failure;
            *status = ReadStatus::Failed;
            break;
        }
    }
    if (*status == ReadStatus::More && m_position >= m_sampleCount)
        *status = ReadStatus::End;
    return written;
}

bool Mpg123Decoder::seekToSample(qint64 sample)
{
    if (sample <= 0)
        return restart();
    sample = std::min(sample, m_sampleCount);
    m_atStart = false;
    resetReading(sample);
    return mpg123_seek(m_handle.get(), off_t(sample), SEEK_SET) >= 0;
}
