#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The texts of a tag to write; empty texts are left out.
struct TagTexts {
    QString title;
    QString artist;
    QString album;
    QString year;
    QString track; // "3" or "3/12"
    QString comment;
    // User texts, ID3v2 TXXX frames: a description ("REPLAYGAIN_TRACK_GAIN")
    // and its text ("-6.52 dB"). ID3v1 has no place for them.
    QList<QPair<QString, QString>> userTexts;
    bool isEmpty() const;
};

// The tags written, beside the ID3v2 tag at the start of the file.
struct TagForms {
    // ID3v2.3 (texts in UTF-16 with a byte order mark, the year as TYER) for
    // players older than ID3v2.4, instead of ID3v2.4 in UTF-8.
    bool id3v23 = false;
    // An ID3v1.1 tag at the end as well: 30 bytes of Latin-1 for the title,
    // artist and album, 28 for the comment, the year and the track number
    // (without the total). Characters outside Latin-1 cannot be held there
    // and become "?"; longer texts are cut.
    bool id3v1 = false;
};

// Writes `texts` into the MP3 file at `path` as an ID3v2.4 tag in UTF-8 (or
// as `forms` asks), through TagLib, replacing any tag the file had. Answers
// false with a short reason when the file cannot be written.
bool writeTags(const QString &path, const TagTexts &texts, const TagForms &forms, QString *reason);
inline bool writeId3v24Tag(const QString &path, const TagTexts &texts, QString *reason)
{
    return writeTags(path, texts, {}, reason);
}
