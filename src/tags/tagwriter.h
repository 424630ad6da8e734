#pragma once

#include <QString>

// The texts of a tag to write; empty texts are left out.
struct TagTexts {
    QString title;
    QString artist;
    QString album;
    QString year;
    QString track;   // "3" or "3/12"
    QString comment;
    bool isEmpty() const;
};

// Writes `texts` into the MP3 file at `path` as an ID3v2.4 tag in UTF-8,
// through TagLib, replacing any tag the file had. Answers false with a short
// reason when the file cannot be written.
bool writeId3v24Tag(const QString &path, const TagTexts &texts, QString *reason);
