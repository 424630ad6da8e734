#include "tags/tagwriter.h"

#include <QFile>

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace {

TagLib::String toTagLib(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

void setText(TagLib::ID3v2::Tag *tag, const char *id, const QString &text)
{
    tag->removeFrames(id);
    if (text.isEmpty())
        return;
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(toTagLib(text));
    tag->addFrame(frame);
}

} // namespace

bool TagTexts::isEmpty() const
{
    return title.isEmpty() && artist.isEmpty() && album.isEmpty() && year.isEmpty() && track.isEmpty()
        && comment.isEmpty();
}

bool writeId3v24Tag(const QString &path, const TagTexts &texts, QString *reason)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid() || file.readOnly()) {
        *reason = QStringLiteral("its tag cannot be written");
        return false;
    }
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    setText(tag, "TIT2", texts.title);
    setText(tag, "TPE1", texts.artist);
    setText(tag, "TALB", texts.album);
    setText(tag, "TDRC", texts.year);
    setText(tag, "TRCK", texts.track);
    tag->removeFrames("COMM");
    if (!texts.comment.isEmpty()) {
        auto *frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
        frame->setLanguage("eng");
        frame->setText(toTagLib(texts.comment));
        tag->addFrame(frame);
    }
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
        *reason = QStringLiteral("its tag could not be written");
        return false;
    }
    return true;
}
