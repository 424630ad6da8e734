#include "encoder/wavreader.h"

#include "fileio/inputfile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr float kMinus3dB = 0.70710678f;

// Where a channel stands, for the stereo mix: its gain into the left and the right output.
std::array<float, 2> sideGains(int position)
{
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return {1.0f, 0.0f};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return {0.0f, 1.0f};
    case SF_CHANNEL_MAP_LFE:
        return {0.0f, 0.0f};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return {kMinus3dB, 0.0f};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return {0.0f, kMinus3dB};
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z:
        return {0.0f, 0.0f};
    default: // centre, mono, top and rear centre, ambisonic W, unknown
        return {kMinus3dB, kMinus3dB};
    }
}

// The WAVE_FORMAT_EXTENSIBLE speaker order, which a WAV file without a channel
// mask follows by convention.
constexpr std::array<int, 18> kWaveOrder = {
    SF_CHANNEL_MAP_FRONT_LEFT,
    SF_CHANNEL_MAP_FRONT_RIGHT,
    SF_CHANNEL_MAP_FRONT_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

bool isWavContainer(int format)
{
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
}

// The name of a container WavReader takes beside WAV, or empty for any other.
QString otherContainer(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AIFF:
        return QStringLiteral("AIFF");
    case SF_FORMAT_FLAC:
        return QStringLiteral("FLAC");
    case SF_FORMAT_CAF:
        return QStringLiteral("CAF");
    case SF_FORMAT_AU:
        return QStringLiteral("AU");
    case SF_FORMAT_W64:
        return QStringLiteral("W64");
    default:
        return {};
    }
}

// Whether the file starts as a WAV container does: "RIFF", "RIFX", "RF64" or
// "BW64", a size, then "WAVE". libsndfile is not asked about anything else: on
// an MP3 file it would hand the bytes to libmpg123, which prints its notes
// about every bad frame header on the standard error.
bool startsAsWav(int fd)
{
    char head[12];
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    return std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 || std::memcmp(head, "RF64", 4) == 0
        || std::memcmp(head, "BW64", 4) == 0;
}

// Whether the file starts as one of the other containers does: "FORM", a
// size, "AIFF" or "AIFC"; "fLaC"; "caff"; ".snd" (big-endian AU) or "dns."
// (little-endian); or Wave64's "riff" GUID. As for WAV, nothing else is handed
// to libsndfile.
bool startsAsOtherContainer(int fd)
{
    char head[16];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 12)
        return false;
    if (std::memcmp(head, "FORM", 4) == 0)
        return std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0;
    if (std::memcmp(head, "fLaC", 4) == 0 || std::memcmp(head, "caff", 4) == 0 || std::memcmp(head, ".snd", 4) == 0
        || std::memcmp(head, "dns.", 4) == 0)
        return true;
    static const unsigned char riffGuid[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    return got == ssize_t(sizeof head) && std::memcmp(head, riffGuid, sizeof riffGuid) == 0;
}

} // namespace

std::unique_ptr<WavReader> WavReader::open(const QString &path, QString *reason, Accept accept)
{
    // Every input is opened so: a missing file, a folder, a named pipe or a
    // device is refused here, before anything waits on it.
    const int fd = InputFile::open(path, reason);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<WavReader> reader(new WavReader);
    reader->m_fd = fd;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size == 0) {
        *reason = QStringLiteral("the file is empty");
        return nullptr;
    }

    const bool others = accept == Accept::SoundFiles;
    const QString refusal = others ? QStringLiteral(
                                "it is not a sound file that can be encoded "
                                "(WAV, AIFF, FLAC, CAF, AU or W64)")
                                   : QStringLiteral("it is not a WAV file");
    if (!startsAsWav(fd) && !(others && startsAsOtherContainer(fd))) {
        *reason = refusal;
        return nullptr;
    }

    SF_INFO sfinfo{};
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &sfinfo, SF_FALSE);
    if (!file) {
        *reason = others ? QStringLiteral("it is damaged or not a sound file that can be encoded") : refusal;
        return nullptr;
    }
    reader->m_file = file;
    if (isWavContainer(sfinfo.format))
        reader->m_kind = QStringLiteral("WAV");
    else if (others)
        reader->m_kind = otherContainer(sfinfo.format);
    if (reader->m_kind.isEmpty()) {
        *reason = refusal;
        return nullptr;
    }
    if (sfinfo.channels < 1 || sfinfo.samplerate < 1) {
        *reason = QStringLiteral("its header is damaged");
        return nullptr;
    }
    if (sfinfo.samplerate < 1000 || sfinfo.samplerate > 1000000) {
        *reason = QStringLiteral("its sample rate of %1 Hz cannot be encoded").arg(sfinfo.samplerate);
        return nullptr;
    }
    // A FLAC stream written without its length (into a pipe) cannot say how
    // many frames the MP3 will hold.
    if (reader->m_kind != QLatin1String("WAV") && sfinfo.frames == SF_COUNT_MAX) {
        *reason = QStringLiteral("its header does not give its length");
        return nullptr;
    }
    if (sfinfo.frames <= 0) {
        *reason = QStringLiteral("it holds no audio");
        return nullptr;
    }

    reader->m_frames = sfinfo.frames;
    reader->m_sampleRate = sfinfo.samplerate;
    reader->m_fileChannels = sfinfo.channels;
    if (sfinfo.channels > 2) {
        std::vector<int> map(sfinfo.channels);
        if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) != SF_TRUE)
            map.clear();
        reader->m_gains = downmixGains(sfinfo.channels, map);
    }
    return reader;
}

WavReader::~WavReader()
{
    if (m_file)
        sf_close(m_file);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<float> WavReader::downmixGains(int channelCount, const std::vector<int> &map)
{
    std::vector<float> gains(2 * channelCount);
    float left = 0, right = 0;
    for (int c = 0; c < channelCount; ++c) {
        int position = SF_CHANNEL_MAP_INVALID;
        if (!map.empty())
            position = map[c];
        else if (c < int(kWaveOrder.size()))
            position = kWaveOrder[c];
        const auto [l, r] = sideGains(position);
        gains[2 * c] = l;
        gains[2 * c + 1] = r;
        left += l;
        right += r;
    }
    // Channels at full scale and in phase must not push the mix past full scale.
    const float sum = std::max(left, right);
    if (sum > 1.0f) {
        for (float &g : gains)
            g /= sum;
    }
    return gains;
}

qint64 WavReader::read(float *dst, qint64 count)
{
    if (m_fileChannels <= 2) {
        const sf_count_t n = sf_readf_float(m_file, dst, count);
        return n == 0 && sf_error(m_file) != SF_ERR_NO_ERROR ? -1 : n;
    }

    const int channels = m_fileChannels;
    m_wide.resize(size_t(count) * size_t(channels));
    const sf_count_t n = sf_readf_float(m_file, m_wide.data(), count);
    if (n == 0 && sf_error(m_file) != SF_ERR_NO_ERROR)
        return -1;
    const float *in = m_wide.data();
    const float *gains = m_gains.data();
    for (sf_count_t f = 0; f < n; ++f, in += channels) {
        float l = 0, r = 0;
        for (int c = 0; c < channels; ++c) {
            l += in[c] * gains[2 * c];
            r += in[c] * gains[2 * c + 1];
        }
        dst[2 * f] = l;
        dst[2 * f + 1] = r;
    }
    return n;
}

QString WavReader::errorText() const
{
    return QString::fromLocal8Bit(sf_strerror(m_file));
}
