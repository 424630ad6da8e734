#pragma once

#include <cstdint>

class Encoder;
class PlayerEngine;
class TagReader;

// What the audio module hands out: the real engine, encoder and tag reader.
// The module (libmpg123, LAME, TagLib, libsndfile and what they bring along)
// is loaded when a window first uses one of them, not when the player starts.
//
// Its one exported function answers the same table every time. A loader reads
// the magic number first, then the layout version, and only then the rest: a
// table of another layout is never read past its first two members. Then the
// build string (the program's version and a digest of the interfaces,
// VANTOR_AUDIO_BUILD, defined for the module and for its loader alike) must be
// the loader's own, and only then are the parts made. Each maker answers a new
// part the caller owns, or null when it cannot make one.
struct AudioParts {
    std::uint32_t magic;      // kAudioPartsMagic
    std::uint32_t abiVersion; // kAudioPartsAbiVersion
    const char *build;
    PlayerEngine *(*createPlayerEngine)() noexcept;
    Encoder *(*createEncoder)() noexcept;
    TagReader *(*createTagReader)() noexcept;
};

// "VA32" read as a little-endian number.
inline constexpr std::uint32_t kAudioPartsMagic = 0x32334156;
// Raised whenever the layout above, or the meaning of a member, changes.
inline constexpr std::uint32_t kAudioPartsAbiVersion = 2;

#define VANTOR_AUDIO_PARTS_ENTRY "vantor_audio_parts"
extern "C" {
using AudioPartsEntry = const AudioParts *();
}
