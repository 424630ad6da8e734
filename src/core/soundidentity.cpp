#include "core/soundidentity.h"

#include <QByteArray>

#include <SDL_hints.h>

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
    // SDL is loaded only when sound is first wanted; until then its hints are
    // given the way SDL reads them when no one has set them: from variables of
    // the same names.
    const QByteArray name = applicationName.toUtf8();
    setUnlessGiven(SDL_HINT_APP_NAME, name);
    setUnlessGiven(SDL_HINT_AUDIO_DEVICE_APP_NAME, name);
    setUnlessGiven(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
    // SDL has no hint for the icon, and its PulseAudio output does not pass
    // the role on: the PulseAudio client library reads both from here.
    if (!iconName.isEmpty())
        setUnlessGiven("PULSE_PROP_application.icon_name", iconName.toUtf8());
    setUnlessGiven("PULSE_PROP_media.role", "music");
}

} // namespace SoundIdentity
