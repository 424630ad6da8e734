// Measures an encoding against its input for bench_parallel.sh.
//
//   vantor-granule-error INPUT.wav DECODED.wav [SEGMENT_FRAMES OVERLAP_FRAMES]
//
// Both files at the same rate and channels (the decoded one trimmed by a
// gapless decoder). Prints the SNR of the decoded audio against the input,
// the 99.9th percentile and the worst of the error per granule (576 samples,
// all channels, in dB of full scale), and, given the segment length of a
// segmented encoding, the worst granule error around its joins: from a frame
// before each segment start to a frame past its overlap.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool readAll(const char *path, std::vector<float> *samples, SF_INFO *info)
{
    SNDFILE *file = sf_open(path, SFM_READ, info);
    if (!file)
        return false;
    samples->resize(size_t(info->frames * info->channels));
    const sf_count_t got = sf_readf_float(file, samples->data(), info->frames);
    sf_close(file);
    samples->resize(size_t(got * info->channels));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.wav DECODED.wav [SEGMENT_FRAMES OVERLAP_FRAMES]\n", argv[0]);
        return 2;
    }
    std::vector<float> input;
    std::vector<float> decoded;
    SF_INFO a{};
    SF_INFO b{};
    if (!readAll(argv[1], &input, &a) || !readAll(argv[2], &decoded, &b) || a.channels != b.channels
        || a.samplerate != b.samplerate) {
        std::fprintf(stderr, "cannot read both files at one rate and channel count\n");
        return 1;
    }
    const size_t n = std::min(input.size(), decoded.size());
    const size_t step = size_t(576 * a.channels);
    double signal = 0;
    double noise = 0;
    std::vector<double> granules;
    for (size_t at = 0; at + step <= n; at += step) {
        double sum = 0;
        for (size_t i = at; i < at + step; ++i) {
            const double e = double(decoded[i]) - double(input[i]);
            sum += e * e;
            signal += double(input[i]) * double(input[i]);
        }
        noise += sum;
        granules.push_back(10 * std::log10(sum / double(step) + 1e-20));
    }
    std::vector<double> sorted = granules;
    std::sort(sorted.begin(), sorted.end());
    std::printf("samples %lld %lld\n", static_cast<long long>(a.frames), static_cast<long long>(b.frames));
    std::printf("snr_db %.3f\n", 10 * std::log10((signal + 1e-20) / (noise + 1e-20)));
    std::printf("granule_p999_db %.2f\n", sorted.empty() ? 0.0 : sorted[size_t(0.999 * double(sorted.size() - 1))]);
    std::printf("granule_worst_db %.2f\n", sorted.empty() ? 0.0 : sorted.back());
    if (argc == 5) {
        const long segment = std::atol(argv[3]);
        const long overlap = std::atol(argv[4]);
        double worst = -200;
        for (long start = segment; segment > 0 && size_t(start * 2) < granules.size(); start += segment) {
            for (long g = (start - 1) * 2; g < (start + overlap + 1) * 2 && size_t(g) < granules.size(); ++g)
                worst = std::max(worst, granules[size_t(g)]);
        }
        std::printf("join_worst_db %.2f\n", worst);
    }
    return 0;
}
