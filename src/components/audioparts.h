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
extern "C" {
using AudioPartsEntry = const AudioParts *(*)();
}
