// An audio module of another build: its build string is not the program's.
// Its entry answers a table with no parts, which a loader must never reach.
#include "components/audioparts.h"

namespace {
constexpr AudioParts parts {nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) const AudioParts *vantor_audio_parts()
{
    return &parts;
}

extern "C" __attribute__((visibility("default"))) const char vantor_audio_build[] = "0.0+another";
