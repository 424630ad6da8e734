// Mpg123Decoder's opening and the parts that tie it together: the file and
// handle (mpg123handles), the scan (mpg123scan.cpp), gapless trimming
// (gaplesstrim), the conversion of format changes (formatconverter) and
// reading (mpg123read.cpp).

#include "engine/mpg123decoder.h"

#include "engine/bufferedfilesource.h"
#include "engine/formatconverter.h"
#include "engine/mpg123handles.h"

#include <mpg123.h>

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct *handle) const
{
    mpg123handles::release(handle);
}

Mpg123Decoder::Mpg123Decoder() : m_converter(std::make_unique<FormatConverter>())
{
}

Mpg123Decoder::~Mpg123Decoder() = default;

QString Mpg123Decoder::cutShort()
{
    return QStringLiteral("the file was cut short while it was read");
}

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::open(const QString &path, QString *reason)
{
    mpg123handles::initLibrary();
    std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder);
    decoder->m_source = mpg123handles::openSource(path, reason);
    if (!decoder->m_source)
        return nullptr;

    int error = MPG123_OK;
    decoder->m_handle.reset(mpg123handles::take(&error));
    mpg123_handle *mh = decoder->m_handle.get();
    if (!mh) {
        *reason =
            QStringLiteral("the MP3 decoder could not start (%1)").arg(QString::fromUtf8(mpg123_plain_strerror(error)));
        return nullptr;
    }
    if (!configureHandle(mh, true)) {
        *reason = QStringLiteral("the MP3 decoder cannot read it");
        return nullptr;
    }
    if (decoder->openStream(reason) && decoder->findAudioStart(reason) && decoder->scanAndDescribe(reason))
        return decoder;
    // libmpg123 takes a frame for audio once the next frame's header confirms
    // it, which a stream of one frame does not have. Such a stream is tried
    // once more without that check, and taken when it is just that one frame,
    // from the start of the audio to the end of the file (or an ID3v1 tag).
    const QString firstReason = *reason;
    decoder->m_source->rebase(0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, long(MaxLeadingBytes), 0.0);
    if (decoder->openStream(reason) && decoder->findAudioStart(reason) && decoder->scanAndDescribe(reason)
        && decoder->m_frameCount == 1 && decoder->oneFrameToTheEnd())
        return decoder;
    *reason = firstReason;
    return nullptr;
}

Mpg123Decoder::Layout Mpg123Decoder::layout() const
{
    Layout layout;
    layout.fd = m_source->fd;
    layout.streamStart = m_source->base;
    layout.fileSize = m_source->wholeSize;
    layout.leadingSamples = m_leadingSamples;
    layout.regular = m_regular;
    return layout;
}
