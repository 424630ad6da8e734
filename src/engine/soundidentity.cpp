#include "engine/soundidentity.h"

#include <QByteArray>

#include <SDL.h>

namespace SoundIdentity {

namespace {

void setUnlessGiven(const char *variable, const QByteArray &value)
{
    if (!qEnvironmentVariableIsSet(variable))
        qputenv(variable, value);
}

} // namespace

void set(const QString &applicationName, const QString &iconName)
{
    const QByteArray name = applicationName.toUtf8();
    SDL_SetHint(SDL_HINT_APP_NAME, name.constData());
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, name.constData());
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
    // SDL has no hint for the icon, and its PulseAudio output does not pass
    // the role on: the PulseAudio client library reads both from here.
    if (!iconName.isEmpty())
        setUnlessGiven("PULSE_PROP_application.icon_name", iconName.toUtf8());
    setUnlessGiven("PULSE_PROP_media.role", "music");
}

} // namespace SoundIdentity
