#pragma once

#include "components/tagreader.h"

// The tag reader on TagLib. `TagTextA` is the artist and `TagTextB` the title.
//
// It reads ID3v1, ID3v2.2 to 2.4 in every text encoding and APEv2 from an MP3
// file, field by field in the order ID3v2, APE, ID3v1: the first tag that has
// a field wins. A file without a title gives its file name without the
// extension as the title, also when its tag is broken. An empty path, a file
// that cannot be read, a directory, a named pipe or a device (anything but a
// regular file) or a file without MPEG audio frames (not an MP3 file) gives
// two empty texts. Each text is cut to 1,024 characters, ending in "…". The file is opened read-only; reading never
// throws.
class TagLibTagReader final : public TagReader {
public:
    void setTagFileName(const QString &path) override;
    void ReadTag() override;
    QString TagTextA() const override;
    QString TagTextB() const override;

    QString TagFileName() const { return m_path; }

private:
    QString m_path;
    QString m_artist;
    QString m_title;
};
