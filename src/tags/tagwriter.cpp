/*
 * Writes title, artist, album, year, track, comment and user texts into an MP3's ID3v2 tag with
 * TagLib, and optionally an ID3v1 copy, then saves with other tag kinds stripped. Each field
 * replaces the frames already present for it, and an empty field removes them. forms picks ID3v2.3
 * or 2.4 and whether ID3v1 is written. Failure fills *reason and returns false.
 */
#include "tags/tagwriter.h"

#include <QFile>

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <memory>

namespace {

// Going through UTF-8 keeps every Unicode character.
TagLib::String toTagLib(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

// A text as ID3v1 holds it: Latin-1, "?" for what Latin-1 lacks.
TagLib::String toLatin1(const QString &text)
{
    QString held = text;
    for (QChar &c : held) {
        if (c.unicode() > 0xFF)
            c = QLatin1Char('?');
    }
    return TagLib::String(held.toLatin1().constData(), TagLib::String::Latin1);
}

void setText(TagLib::ID3v2::Tag *tag, const char *id, const QString &text)
{
    // Removing first means an empty text leaves no frame and a non-empty one leaves exactly one.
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
        && comment.isEmpty() && userTexts.isEmpty();
}

bool writeTags(const QString &path, const TagTexts &texts, const TagForms &forms, QString *reason)
{
    // false skips reading audio properties, since only the tags are needed.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid() || file.readOnly()) {
        *reason = QStringLiteral("its tag cannot be written");
        return false;
    }
    // true creates an ID3v2 tag when the file has none.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    setText(tag, "TIT2", texts.title);
    setText(tag, "TPE1", texts.artist);
    setText(tag, "TALB", texts.album);
    setText(tag, "TDRC", texts.year);
    setText(tag, "TRCK", texts.track);
    // Every COMM frame goes, whatever its language or description.
    tag->removeFrames("COMM");
    if (!texts.comment.isEmpty()) {
        auto *frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
        frame->setLanguage("eng");
        frame->setText(toTagLib(texts.comment));
        tag->addFrame(frame);
    }
    // Only the descriptions named in userTexts are touched: other user text frames stay. Only the
    // first frame with a matching description is removed.
    for (const auto &[description, text] : texts.userTexts) {
        if (auto *old = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, toTagLib(description)))
            tag->removeFrame(old);
        auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(TagLib::String::UTF8);
        frame->setDescription(toTagLib(description));
        frame->setText(toTagLib(text));
        tag->addFrame(frame.release());
    }
    // StripOthers removes any tag kind missing from kinds, such as APE, and ID3v1 when forms.id3v1
    // is false. DoNotDuplicate keeps TagLib from copying one tag's contents into another kind.
    int kinds = TagLib::MPEG::File::ID3v2;
    if (forms.id3v1) {
        kinds |= TagLib::MPEG::File::ID3v1;
        TagLib::ID3v1::Tag *old = file.ID3v1Tag(true);
        old->setTitle(toLatin1(texts.title));
        old->setArtist(toLatin1(texts.artist));
        old->setAlbum(toLatin1(texts.album));
        old->setComment(toLatin1(texts.comment));
        // A year that is not a whole number gives 0.
        old->setYear(texts.year.toUInt());
        // "3/12" keeps the part before the slash, 3. Text that is not a number gives 0.
        old->setTrack(texts.track.section(QLatin1Char('/'), 0, 0).toUInt());
        old->setGenreNumber(255); // none
    }
    // TagLib turns the texts into UTF-16 and the year into TYER for ID3v2.3.
    if (!file.save(kinds, TagLib::File::StripOthers, forms.id3v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate)) {
        *reason = QStringLiteral("its tag could not be written");
        return false;
    }
    return true;
}
