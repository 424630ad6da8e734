#pragma once

#include <QString>

// How the program names itself to the sound server, for mixers and volume
// controls: the application's name and icon, and "music" as the role of its
// streams. Each stream is named after what it plays (SdlAudioOutput).
namespace SoundIdentity {

// Call once at start-up, before any sound is opened. Properties the user has
// already given in the environment (SDL_* hints, PULSE_PROP_*) are left as they are.
void set(const QString &applicationName, const QString &iconName);

} // namespace SoundIdentity
