#include "components/audioparts.h"
#include "encoder/lameencoder.h"
#include "engine/mpg123engine.h"
#include "tags/taglibtagreader.h"

#include <new>

namespace {

// The parts are made without a parent; a part that cannot be made (no memory)
// answers null, which the loader reports, rather than an exception crossing
// the module's edge.
template <typename Part, typename Interface> Interface *make() noexcept
{
    try {
        return new Part;
    } catch (...) {
        return nullptr;
    }
}

constexpr AudioParts parts{
    kAudioPartsMagic,           kAudioPartsAbiVersion,
    VANTOR_AUDIO_BUILD,         make<Mpg123Engine, PlayerEngine>,
    make<LameEncoder, Encoder>, make<TagLibTagReader, TagReader>,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const AudioParts *vantor_audio_parts()
{
    return &parts;
}
