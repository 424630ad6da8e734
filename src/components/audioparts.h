#pragma once

class Encoder;
class PlayerEngine;
class TagReader;

// What the audio module hands out: the real engine, encoder and tag reader.
// The module (libmpg123, LAME, TagLib, libsndfile and what they bring along)
// is loaded when a window first uses one of them, not when the player starts.
struct AudioParts {
    PlayerEngine *(*createPlayerEngine)();
    Encoder *(*createEncoder)();
    TagReader *(*createTagReader)();
};

// The module's one exported function; it answers the same table every time.
#define VANTOR_AUDIO_PARTS_ENTRY "vantor_audio_parts"
// The module's build, a string exported beside the entry: the program's
// version and a digest of these interfaces (VANTOR_AUDIO_BUILD, defined for the
// module and for its loader alike). A module of another build is not used.
#define VANTOR_AUDIO_BUILD_SYMBOL "vantor_audio_build"
extern "C" {
using AudioPartsEntry = const AudioParts *(*)();
}
