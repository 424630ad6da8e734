#include "components/audioparts.h"
#include "encoder/lameencoder.h"
#include "engine/mpg123engine.h"
#include "tags/taglibtagreader.h"

namespace {

PlayerEngine *createPlayerEngine()
{
    return new Mpg123Engine;
}

Encoder *createEncoder()
{
    return new LameEncoder;
}

TagReader *createTagReader()
{
    return new TagLibTagReader;
}

constexpr AudioParts parts {createPlayerEngine, createEncoder, createTagReader};

} // namespace

extern "C" __attribute__((visibility("default"))) const AudioParts *vantor_audio_parts()
{
    return &parts;
}

extern "C" __attribute__((visibility("default"))) const char vantor_audio_build[] = VANTOR_AUDIO_BUILD;
