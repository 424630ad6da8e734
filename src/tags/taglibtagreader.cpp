#include "tags/taglibtagreader.h"

#include "fileio/inputfile.h"

#include <QFileInfo>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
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

// The text of an ID3v2 text frame ("TIT2", "TPE1"), its values joined by
// spaces as TagLib joins them, but no longer than will be kept: TagLib's own
// answer joins the whole frame, a full copy of megabytes for a huge tag.
TagLib::String id3v2Text(const TagLib::ID3v2::Tag &tag, const char *frameId)
{
    const TagLib::ID3v2::FrameListMap &frames = tag.frameListMap();
    const auto found = frames.find(frameId);
    if (found == frames.end() || found->second.isEmpty())
        return {};
    const TagLib::ID3v2::Frame *frame = found->second.front();
    const auto *textFrame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame);
    if (!textFrame)
        return frame->toString();
    const TagLib::StringList values = textFrame->fieldList();
    TagLib::String joined;
    for (auto value = values.begin(); value != values.end() && joined.size() <= kMaxTextLength; ++value) {
        if (value != values.begin())
            joined += " ";
        joined += value->size() > kMaxTextLength ? value->substr(0, kMaxTextLength + 1) : *value;
    }
    return joined;
}

// A field of the first tag that has it, in the order ID3v2, APE, ID3v1.
QString fieldText(TagLib::MPEG::File &file, const char *id3v2Frame, TagLib::String (TagLib::Tag::*field)() const)
{
    if (const TagLib::ID3v2::Tag *tag = file.ID3v2Tag()) {
        if (const TagLib::String text = id3v2Text(*tag, id3v2Frame); !text.isEmpty())
            return cappedText(text);
    }
    if (const TagLib::Tag *tag = file.APETag()) {
        if (const TagLib::String text = (tag->*field)(); !text.isEmpty())
            return cappedText(text);
    }
    if (const TagLib::Tag *tag = file.ID3v1Tag())
        return cappedText((tag->*field)());
    return {};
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
    texts.artist = fieldText(file, "TPE1", &TagLib::Tag::artist);
    texts.title = fieldText(file, "TIT2", &TagLib::Tag::title);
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
