#include "tags/taglibtagreader.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

namespace {

QString toQString(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true));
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
    const QFileInfo info(path);
    if (!info.isFile())
        return texts;

    const QByteArray encoded = QFile::encodeName(path);
    TagLib::FileStream stream(TagLib::FileName(encoded.constData()), true);
    if (!stream.isOpen())
        return texts;
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return texts;
    // An MP3 file holds MPEG audio frames. They are looked for after the ID3v2
    // tag, and from the start again when a broken tag size hides them.
    if (file.firstFrameOffset() < 0 && file.nextFrameOffset(0) < 0)
        return texts;

    texts.readable = true;
    if (const TagLib::Tag *tag = file.tag()) {
        texts.artist = toQString(tag->artist());
        texts.title = toQString(tag->title());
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
