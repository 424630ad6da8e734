#include "engine/atomicwavwriter.h"

#include "fileio/filetext.h"

#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>

using FileText::quoted;
using FileText::systemReason;

AtomicWavWriter::~AtomicWavWriter()
{
    abandon();
}

bool AtomicWavWriter::open(const QString &target, int rate, int channels, QString *reason)
{
    abandon();
    QString error;
    if (!m_output.open(target, &error)) {
        *reason = QStringLiteral("the folder of %1 cannot be written (%2)").arg(quoted(target), error);
        return false;
    }
    m_target = target;

    SF_INFO format {};
    format.samplerate = rate;
    format.channels = channels;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_file = sf_open_fd(m_output.descriptor(), SFM_WRITE, &format, SF_FALSE);
    if (!m_file) {
        *reason = QStringLiteral("%1 cannot be written (%2)").arg(quoted(target), QString::fromUtf8(sf_strerror(nullptr)));
        abandon();
        return false;
    }
    return true;
}

bool AtomicWavWriter::write(const int16_t *samples, qint64 count, QString *reason)
{
    errno = 0;
    if (sf_writef_short(m_file, samples, sf_count_t(count)) == sf_count_t(count))
        return true;
    const int error = errno;
    *reason = QStringLiteral("writing %1 failed (%2)")
                  .arg(quoted(m_target), error != 0 ? systemReason(error) : QString::fromUtf8(sf_strerror(m_file)));
    return false;
}

bool AtomicWavWriter::commit(QString *reason)
{
    // Closing lets libsndfile write the final header sizes.
    errno = 0;
    const int closed = sf_close(m_file);
    m_file = nullptr;
    if (closed != 0) {
        const int error = errno;
        *reason = QStringLiteral("writing %1 failed (%2)")
                      .arg(quoted(m_target), error != 0 ? systemReason(error) : QString::fromUtf8(sf_error_number(closed)));
        abandon();
        return false;
    }
    QString error;
    if (!m_output.commit(&error)) {
        *reason = QStringLiteral("%1 cannot be written (%2)").arg(quoted(m_target), error);
        return false;
    }
    return true;
}

void AtomicWavWriter::abandon()
{
    if (m_file) {
        sf_close(m_file);
        m_file = nullptr;
    }
    m_output.discard();
}
