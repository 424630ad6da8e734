#include "tags/taglibtagreader.h"

#include "fileio/inputfile.h"

#include <QFileInfo>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <algorithm>
#include <unistd.h>

namespace {

// Longer texts are cut: nobody reads a title of a million characters, and a
// window that shows one must not have to lay it out.
constexpr unsigned kMaxTextLength = 1024;

// The text, cut to at most kMaxTextLength characters with an ellipsis. A tag
// may hold megabytes of text: only the part that is kept is converted.
QString cappedText(const TagLib::String &text)
{
    if (text.size() <= kMaxTextLength)
        return QString::fromStdString(text.to8Bit(true));
    QString kept = QString::fromStdString(text.substr(0, kMaxTextLength).to8Bit(true));
    qsizetype cut = std::min<qsizetype>(kept.size(), kMaxTextLength - 1);
    if (cut > 0 && kept.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    kept.truncate(cut);
    return kept + QChar(0x2026);
}

struct TagTexts {
    QString artist;
    QString title;
    bool readable = false;
};

// Reads the union of the file's tags. Anything TagLib cannot make sense of
// leaves the file unreadable or the fields empty.
TagTexts readTags(const QString &path)
{
    TagTexts texts;
    QString reason;
    const int fd = InputFile::open(path, &reason);
    if (fd < 0)
        return texts;
    // The stream owns the descriptor once it has opened it.
    TagLib::FileStream stream(fd, true);
    if (!stream.isOpen()) {
        ::close(fd);
        return texts;
    }
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return texts;
    // An MP3 file holds MPEG audio frames. They are looked for after the ID3v2
    // tag, and from the start again when a broken tag size hides them.
    if (file.firstFrameOffset() < 0 && file.nextFrameOffset(0) < 0)
        return texts;

    texts.readable = true;
    if (const TagLib::Tag *tag = file.tag()) {
        texts.artist = cappedText(tag->artist());
        texts.title = cappedText(tag->title());
    }
    return texts;
}

} // namespace

void TagLibTagReader::setTagFileName(const QString &path)
{
    m_path = path;
}

void TagLibTagReader::ReadTag()
{
    m_artist.clear();
    m_title.clear();
    if (m_path.isEmpty())
        return;
    try {
        const TagTexts texts = readTags(m_path);
        if (!texts.readable)
            return;
        m_artist = texts.artist;
        m_title = texts.title.isEmpty() ? QFileInfo(m_path).completeBaseName() : texts.title;
    } catch (...) {
        // Whatever TagLib cannot cope with counts as an unreadable file.
        m_artist.clear();
        m_title.clear();
    }
}

QString TagLibTagReader::TagTextA() const
{
    return m_artist;
}

QString TagLibTagReader::TagTextB() const
{
    return m_title;
}
