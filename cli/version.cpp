// --version: the program's version and those of the libraries it runs on.
#include "common.h"

#include "engine/sdlaudiooutput.h"

#include <cstdio>
#include <lame/lame.h>
#include <sndfile.h>
#include <taglib/taglib.h>

namespace cli {

int printVersion()
{
    // SDL is loaded only for this and for playing: decoding never needs it.
    const QString sdl = SdlAudioOutput::libraryVersion();
    std::printf(
        "mp3vantor32-cli %s\n"
        "libmpg123 %s\n"
        "LAME %s\n"
        "%s\n"
        "TagLib %d.%d.%d\n"
        "SDL %s\n",
        VANTOR_VERSION, VANTOR_MPG123_VERSION, get_lame_version(), sf_version_string(), TAGLIB_MAJOR_VERSION,
        TAGLIB_MINOR_VERSION, TAGLIB_PATCH_VERSION, sdl.isEmpty() ? "(not available)" : qPrintable(sdl));
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
}

} // namespace cli
