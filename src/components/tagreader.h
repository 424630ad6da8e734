#pragma once

#include "components/interfaceexport.h"

#include <QString>

// The tag reader (`mp3nFo`): reads two texts of an MP3 file's tag.
// Reading never throws; a file without a tag or an unreadable file gives texts
// as documented by the implementation (empty for an empty path).
class VANTOR_AUDIO_INTERFACE TagReader {
public:
    virtual ~TagReader() = default;

    virtual void setTagFileName(const QString &path) = 0;
    virtual void ReadTag() = 0;
    virtual QString TagTextA() const = 0; // the artist
    virtual QString TagTextB() const = 0; // the title
};
