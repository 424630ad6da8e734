// An audio module that is not this program's: its entry bears another mark
// (OTHER_MAGIC), another layout version (OTHER_ABI) or another build string
// (OTHER_BUILD). Its table holds no parts, which a loader must never reach;
// past the version it is laid out as the loader's only where the version
// agrees.
#include "components/audioparts.h"

#include <cstdint>

namespace {

#if defined(OTHER_ABI)
// A later layout: the build string moved behind a member the loader does not know.
struct LaterParts {
    std::uint32_t magic;
    std::uint32_t abiVersion;
    std::uint64_t flags;
    const char *build;
};
constexpr LaterParts parts{kAudioPartsMagic, kAudioPartsAbiVersion + 1, ~std::uint64_t(0), VANTOR_AUDIO_BUILD};
#elif defined(OTHER_MAGIC)
constexpr AudioParts parts{0x464c457f, kAudioPartsAbiVersion, VANTOR_AUDIO_BUILD, nullptr, nullptr, nullptr};
#else
constexpr AudioParts parts{kAudioPartsMagic, kAudioPartsAbiVersion, "0.0+another", nullptr, nullptr, nullptr};
#endif

} // namespace

extern "C" __attribute__((visibility("default"))) const AudioParts *vantor_audio_parts()
{
    return reinterpret_cast<const AudioParts *>(&parts);
}
