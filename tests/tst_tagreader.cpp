// The TagLib tag reader on small MP3 files whose tags are written here, with
// TagLib itself or byte by byte where TagLib cannot write the tag.
#include "tags/taglibtagreader.h"
#include "support/filebytes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace {

using TagLib::String;

// A silent MPEG-1 Layer III frame: 128 kbit/s, 44.1 kHz, joint stereo, no
// padding, so 417 bytes long; zero side information decodes to silence.
QByteArray silentFrames(int count)
{
    // The existing comment's numbers give the frame length: 144 × 128000 / 44100 is about 417.96,
    // and with no padding that rounds down to 417 bytes. Only the four header bytes are set, and
    // every byte after them stays zero.
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x64);
    // Twenty frames come to 8,340 bytes, which is the usual amount of audio placed around the tags
    // in these cases.
    return frame.repeated(count);
}

// Writes the file whole, or fails the test.
void writeOrFail(const QString &path, const QByteArray &bytes)
{
    // A failing QVERIFY2 returns only from this function, so callers go on running; the file path
    // is given as the failure message.
    QVERIFY2(writeBytes(path, bytes), qPrintable(path));
}

// Seven bits per byte, most significant group first, so no byte has its top bit set. For example,
// 300 gives 00 00 02 2C. Bits above the 28th are dropped, and 200,000,000 still fits below that
// limit.
QByteArray syncSafe(quint32 size)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(size & 0x7F);
        size >>= 7;
    }
    return out;
}

// The lowest `bytes` bytes of value, most significant first. For example, 5000 over four bytes
// gives 00 00 13 88.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// An ID3v2 tag of the given minor version around `frames`, with `padding` zero bytes.
QByteArray id3v2(int version, const QByteArray &frames, int padding = 0, qint64 claimedSize = -1)
{
    // The size field counts frames plus padding but not the 10-byte header. A non-negative
    // claimedSize replaces it, so a header can state a size that the bytes do not back up.
    const quint32 size = claimedSize >= 0 ? quint32(claimedSize) : quint32(frames.size() + padding);
    // The header is "ID3", then the minor version, a zero revision, zero flags and the four
    // sync-safe size bytes.
    return QByteArray("ID3") + char(version) + char(0) + char(0) + syncSafe(size) + frames + QByteArray(padding, '\0');
}

// An ID3v2.2 frame: three-letter id, 24-bit size, then the data.
QByteArray v22Frame(const char *id, const QByteArray &data)
{
    // The 6-byte frame header has no flag bytes, unlike the later versions.
    return QByteArray(id) + bigEndian(quint32(data.size()), 3) + data;
}

// An ID3v2.3 frame with the given claimed size.
QByteArray v23Frame(const char *id, const QByteArray &data, qint64 claimedSize = -1)
{
    // A non-negative claimedSize is written in place of the real data length, so the frame can
    // claim to reach past the end of the tag.
    const quint32 size = claimedSize >= 0 ? quint32(claimedSize) : quint32(data.size());
    // A 10-byte header (id, 4-byte size, 2 zero flag bytes) comes before the data. frameEncoding
    // relies on this fixed length.
    return QByteArray(id) + bigEndian(size, 4) + QByteArray(2, '\0') + data;
}

QByteArray latin1Text(const QString &text)
{
    // Encoding byte 0 followed by the text's Latin-1 bytes, with no terminator.
    return char(0) + text.toLatin1();
}

QByteArray utf16Text(const QString &text)
{
    // Encoding byte 1 and the FF FE byte-order mark, then two bytes for each UTF-16 unit of the
    // text, with no terminator.
    QByteArray out("\x01\xFF\xFE", 3);
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

QByteArray id3v1(const QByteArray &title, const QByteArray &artist)
{
    // Title and artist are each cut or zero-padded to exactly 30 bytes after "TAG", giving 63
    // bytes in all.
    QByteArray tag = QByteArray("TAG") + title.leftJustified(30, '\0', true) + artist.leftJustified(30, '\0', true);
    // Zeros fill the remaining 65 bytes to the fixed 128, so album, year, comment and genre are
    // all zero.
    return tag.leftJustified(128, '\0');
}

// Writes the fields with TagLib into a file holding silent frames, keeping only the tags named in `tags`.
struct TagWriter {
    // Kept so the path stays known alongside the open file.
    QString path;
    // Opened when the writer is built, so the file must already hold the silent frames before a
    // TagWriter is made.
    TagLib::MPEG::File file;

    explicit TagWriter(const QString &p) : path(p), file(QFile::encodeName(p).constData()) {}

    void id3v2Frame(const char *id, const QString &text, String::Type encoding)
    {
        // addFrame passes ownership of the frame to the tag, so it is never deleted here.
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
        frame->setText(String(text.toUtf8().constData(), String::UTF8));
        // Removing earlier frames with the same id first leaves exactly one frame per id, even
        // when it is called twice.
        file.ID3v2Tag(true)->removeFrames(id);
        file.ID3v2Tag(true)->addFrame(frame);
    }
    bool save(int tags, TagLib::ID3v2::Version version = TagLib::ID3v2::v4)
    {
        // StripOthers removes any tag type not named in `tags`, so the file ends up holding only
        // the tags the case asks for.
        return file.save(tags, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate);
    }
};

String tstr(const QString &text)
{
    // Going through UTF-8 keeps characters outside Latin-1. A plain char pointer given to
    // TagLib::String is taken as Latin-1 by default.
    return String(text.toUtf8().constData(), String::UTF8);
}

// The text encoding byte of the first frame with this id in an ID3v2.3/2.4 tag.
int frameEncoding(const QByteArray &file, const char *id)
{
    // The id is searched for across the whole file, and the first match wins. The encoding byte
    // sits right after the 10-byte frame header, and -1 means the id is absent or nothing follows
    // the header.
    const int at = file.indexOf(id);
    return at < 0 || at + 10 >= file.size() ? -1 : int(quint8(file[at + 10]));
}

using Maker = std::function<void(const QString &path)>;

// Writes an ID3v2 tag with the artist and the title in the given encoding and
// version, and checks that the file holds them in that encoding.
Maker taglibId3v2(const QString &artist, const QString &title, String::Type encoding, TagLib::ID3v2::Version version,
                  int expectedEncodingByte)
{
    // The strings are captured by value, so the maker stays valid after cases() returns.
    return [=](const QString &path) {
        writeOrFail(path, silentFrames(20));
        {
            TagWriter w(path);
            // A null artist or title leaves that frame out entirely.
            if (!artist.isNull())
                w.id3v2Frame("TPE1", artist, encoding);
            if (!title.isNull())
                w.id3v2Frame("TIT2", title, encoding);
            // A failed QVERIFY here returns only from the lambda. Callers check
            // QTest::currentTestFailed after calling the maker.
            QVERIFY(w.save(TagLib::MPEG::File::ID3v2, version));
        }
        // The braces above destroy the TagWriter, closing the TagLib file before its bytes are
        // read back.
        const QByteArray bytes = fileBytes(path);
        // Byte 3 of the header is the major version. It is compared with the enum value, which is
        // 3 for v3 and 4 for v4.
        QCOMPARE(int(quint8(bytes[3])), int(version));
        // The title frame is checked unless no title was written; then the artist frame is checked
        // instead.
        QCOMPARE(frameEncoding(bytes, title.isNull() ? "TPE1" : "TIT2"), expectedEncodingByte);
    };
}

// One row of readsTags: `name` labels the row, `fileName` is the name within the temporary
// directory, and `make` writes the file. Artist and title are the expected reader texts, and a
// null title accepts any non-empty text.
struct Case {
    const char *name;
    QString fileName;
    Maker make;
    QString artist;
    QString title;
};

// The list is built afresh on each call. readsTags_data and readsTags both call it and agree only
// through the row index, so the order of the entries matters.
QList<Case> cases()
{
    using MF = TagLib::MPEG::File;
    const QString cyrillic = QString::fromUtf8("Кино");
    const QString cyrillicTitle = QString::fromUtf8("Группа крови");
    const QString cjk = QString::fromUtf8("坂本龍一");
    const QString cjkTitle = QString::fromUtf8("戦場のメリークリスマス");
    const QString astral = QString::fromUtf8("Notes \xF0\x9D\x84\x9E and \xF0\x9F\x8E\xB5");

    return {
        {"ID3v1 only", "a.mp3",
         [](const QString &p) {
             // ID3v1 is the only tag type named in the save, so the file holds that tag alone.
             writeOrFail(p, silentFrames(20));
             TagWriter w(p);
             w.file.ID3v1Tag(true)->setArtist("V1 Artist");
             w.file.ID3v1Tag(true)->setTitle("V1 Title");
             QVERIFY(w.save(MF::ID3v1));
         },
         "V1 Artist", "V1 Title"},
        {"ID3v1 Latin-1 beyond ASCII", "a.mp3",
         [](const QString &p) { writeOrFail(p, silentFrames(20) + id3v1("Caf\xE9 del Mar", "Mot\xF6rhead")); },
         QString::fromUtf8("Motörhead"), QString::fromUtf8("Café del Mar")},
        {"ID3v2.3 Latin-1", "a.mp3",
         taglibId3v2(QString::fromUtf8("Motörhead"), "Ace of Spades", String::Latin1, TagLib::ID3v2::v3, 0),
         QString::fromUtf8("Motörhead"), "Ace of Spades"},
        {"ID3v2.4 UTF-8", "a.mp3", taglibId3v2(cyrillic, cyrillicTitle, String::UTF8, TagLib::ID3v2::v4, 3), cyrillic,
         cyrillicTitle},
        {"ID3v2.3 UTF-16", "a.mp3", taglibId3v2(cjk, cjkTitle, String::UTF16, TagLib::ID3v2::v3, 1), cjk, cjkTitle},
        {"ID3v2.4 UTF-16BE", "a.mp3", taglibId3v2(cjk, cjkTitle, String::UTF16BE, TagLib::ID3v2::v4, 2), cjk, cjkTitle},
        {"ID3v2.4 characters outside the basic plane", "a.mp3",
         taglibId3v2("Artist", astral, String::UTF8, TagLib::ID3v2::v4, 3), "Artist", astral},
        {"ID3v2.2 Latin-1 artist, UTF-16 title", "a.mp3",
         [=](const QString &p) {
             // ID3v2.2 frames are assembled byte by byte here. The header declares 32 padding
             // bytes after the two frames.
             const QByteArray frames = v22Frame("TP1", latin1Text("Old Artist"))
                 + v22Frame("TT2", utf16Text(cyrillicTitle));
             writeOrFail(p, id3v2(2, frames, 32) + silentFrames(20));
         },
         "Old Artist", cyrillicTitle},
        {"APEv2 only", "a.mp3",
         [=](const QString &p) {
             writeOrFail(p, silentFrames(20));
             TagWriter w(p);
             // The artist goes through tstr so the Cyrillic text is not narrowed to Latin-1.
             w.file.APETag(true)->setArtist(tstr(cyrillic));
             w.file.APETag(true)->setTitle("Ape Title");
             QVERIFY(w.save(MF::APE));
         },
         cyrillic, "Ape Title"},
        {"ID3v2 and ID3v1 disagree: ID3v2 wins", "a.mp3",
         [](const QString &p) {
             writeOrFail(p, silentFrames(20));
             TagWriter w(p);
             w.id3v2Frame("TPE1", "New Artist", String::UTF8);
             w.id3v2Frame("TIT2", "New Title", String::UTF8);
             w.file.ID3v1Tag(true)->setArtist("Old Artist");
             w.file.ID3v1Tag(true)->setTitle("Old Title");
             // Both tag types are kept, with different texts in each, so the expected texts show
             // which tag the reader prefers.
             QVERIFY(w.save(MF::ID3v1 | MF::ID3v2));
         },
         "New Artist", "New Title"},
        {"APE and ID3v1 disagree: APE wins", "a.mp3",
         [](const QString &p) {
             writeOrFail(p, silentFrames(20));
             TagWriter w(p);
             w.file.APETag(true)->setArtist("Ape Artist");
             w.file.APETag(true)->setTitle("Ape Title");
             w.file.ID3v1Tag(true)->setArtist("Old Artist");
             w.file.ID3v1Tag(true)->setTitle("Old Title");
             // The same idea as the case above, with APE in place of ID3v2.
             QVERIFY(w.save(MF::ID3v1 | MF::APE));
         },
         "Ape Artist", "Ape Title"},
        {"a field missing from ID3v2 comes from ID3v1", "a.mp3",
         [](const QString &p) {
             writeOrFail(p, silentFrames(20));
             TagWriter w(p);
             w.id3v2Frame("TPE1", "New Artist", String::UTF8);
             // The ID3v2 tag has no title frame, so any title can only come from ID3v1.
             w.file.ID3v1Tag(true)->setTitle("Old Title");
             QVERIFY(w.save(MF::ID3v1 | MF::ID3v2));
         },
         "New Artist", "Old Title"},
        {"texts kept exactly: blanks, separators, markup", "a.mp3",
         taglibId3v2("  AC - DC  ", "<b>x</b> - live ", String::UTF8, TagLib::ID3v2::v4, 3), "  AC - DC  ",
         "<b>x</b> - live "},
        {"artist without title: file name as title", "My Song.final.mp3",
         taglibId3v2("Someone", QString(), String::UTF8, TagLib::ID3v2::v4, 3), "Someone", "My Song.final"},
        {"empty ID3v2 tag", "Empty Tag.mp3",
         [](const QString &p) { writeOrFail(p, id3v2(3, {}, 64) + silentFrames(20)); }, "", "Empty Tag"},
        {"empty ID3v1 tag", "Empty V1.MP3", [](const QString &p) { writeOrFail(p, silentFrames(20) + id3v1({}, {})); },
         "", "Empty V1"},
        {"no tag", "Silent Track.mp3", [](const QString &p) { writeOrFail(p, silentFrames(20)); }, "", "Silent Track"},
        {"no tag, non-Latin file name", QString::fromUtf8("Пісня 歌.mp3"),
         [](const QString &p) { writeOrFail(p, silentFrames(20)); }, "", QString::fromUtf8("Пісня 歌")},
        {"no tag, no extension", "noext", [](const QString &p) { writeOrFail(p, silentFrames(20)); }, "", "noext"},
        {"ID3v2 claiming 200 MB", "Huge Claim.mp3",
         [](const QString &p) {
             const QByteArray frames = v23Frame("TPE1", latin1Text("Liar"));
             // The tag is 25 bytes long and the whole file only 8,365 bytes, yet the header claims
             // 200,000,000. The artist is still expected to be read, and the title comes from the
             // file name.
             writeOrFail(p, id3v2(3, frames, 0, 200'000'000) + silentFrames(20));
         },
         "Liar", "Huge Claim"},
        {"ID3v2 frame running past the tag", "Truncated.mp3",
         [](const QString &p) {
             // The title frame claims 5000 bytes but holds 4, followed by only 8 padding bytes in
             // a 22-byte tag. The expected empty artist and file-name title show that nothing of
             // this frame is used.
             const QByteArray frames = v23Frame("TIT2", latin1Text("Cut"), 5000);
             writeOrFail(p, id3v2(3, frames, 8) + silentFrames(20));
         },
         "", "Truncated"},
        {"ID3v2 frame with an unknown text encoding", "Odd Encoding.mp3",
         [](const QString &p) {
             // The encoding byte of this title frame is not one of the tag format's text
             // encodings. The artist frame after it is well formed and is expected to be read.
             const QByteArray frames = v23Frame("TIT2", QByteArray("\x07") + "weird")
                 + v23Frame("TPE1", latin1Text("Fine"));
             writeOrFail(p, id3v2(3, frames, 8) + silentFrames(20));
         },
         "Fine", QString()},
        {"nothing but the start of an ID3v2 header", "Stub.mp3",
         [](const QString &p) { writeOrFail(p, QByteArray("ID3\x03\x00\x00\x00\x00", 8)); }, "", ""},
        {"APE footer with an absurd item count", "Bad Ape.mp3",
         [](const QString &p) {
             QByteArray footer("APETAGEX");
             footer += QByteArray("\xD0\x07\x00\x00", 4); // version 2000
             footer += QByteArray("\x40\x00\x00\x00", 4); // tag size 64
             // The count is far beyond what the 32 item bytes placed before the footer could hold.
             footer += QByteArray("\xFF\xFF\xFF\x7F", 4); // item count
             // Four zero flag bytes and eight reserved bytes bring the footer to 32 bytes. With
             // the 32 'x' bytes, that matches the declared size of 64.
             footer += QByteArray(4, '\0') + QByteArray(8, '\0');
             writeOrFail(p, silentFrames(20) + QByteArray(32, 'x') + footer);
         },
         "", "Bad Ape"},
        {"not an MP3 file", "notes.mp3",
         [](const QString &p) { writeOrFail(p, QByteArray("just some words, nothing like audio\n").repeated(40)); }, "",
         ""},
        {"empty file", "zero.mp3", [](const QString &p) { writeOrFail(p, {}); }, "", ""},
    };
}

} // namespace

// Each case writes its file into a fresh temporary directory, runs TagLibTagReader on it, and
// compares TagTextA and TagTextB with the expected artist and title.
class TestTagReader : public QObject {
    Q_OBJECT

private slots:
    void readsTags_data()
    {
        // Only the index travels as test data, which keeps the column an int that QTest can store.
        // The Case itself, with its std::function, stays out of the table.
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }

    void readsTags()
    {
        QFETCH(int, index);
        const Case c = cases().at(index);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(c.fileName);
        // Failures inside the maker do not stop this function, hence the check that follows.
        c.make(path);
        if (QTest::currentTestFailed())
            return;
        // The bytes are taken before the read so the final comparison can show the file was left
        // untouched.
        const QByteArray before = fileBytes(path);

        TagLibTagReader reader;
        reader.setTagFileName(path);
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), c.artist);
        // A null expected title stands for "whatever TagLib made of it, but never empty".
        if (c.title.isNull())
            QVERIFY(!reader.TagTextB().isEmpty());
        else
            QCOMPARE(reader.TagTextB(), c.title);
        QCOMPARE(fileBytes(path), before); // reading changes nothing
    }

    void unreadablePathsGiveEmptyTexts_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("empty");
        // A true `empty` hands the reader a null path instead of a path inside the directory.
        QTest::newRow("empty path") << "" << true;
        QTest::newRow("missing file") << "missing.mp3" << false;
        QTest::newRow("directory") << "folder.mp3" << false;
        QTest::newRow("inside a missing directory") << "nowhere/x.mp3" << false;
    }

    void unreadablePathsGiveEmptyTexts()
    {
        QFETCH(QString, relative);
        QFETCH(bool, empty);
        QTemporaryDir dir;
        // The directory row needs a real directory with an .mp3 name, so it is created for every
        // row.
        QVERIFY(QDir(dir.path()).mkdir("folder.mp3"));
        TagLibTagReader reader;
        reader.setTagFileName(empty ? QString() : dir.filePath(relative));
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), QString());
        QCOMPARE(reader.TagTextB(), QString());
    }

    void unreadableFileGivesEmptyTexts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("locked.mp3");
        writeOrFail(path, silentFrames(5));
        // Clearing every permission makes the file unopenable for ordinary users. The expected
        // texts are empty even though the file name alone could give a title.
        QFile::setPermissions(path, QFileDevice::Permissions());
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("running with rights that read any file");
        TagLibTagReader reader;
        reader.setTagFileName(path);
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), QString());
        QCOMPARE(reader.TagTextB(), QString());
    }

    void readOnlyFileIsRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ro.mp3");
        taglibId3v2("Artist", "Title", String::UTF8, TagLib::ID3v2::v4, 3)(path);
        // Read-only permission checks that reading never needs write access.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        TagLibTagReader reader;
        reader.setTagFileName(path);
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), QString("Artist"));
        QCOMPARE(reader.TagTextB(), QString("Title"));
    }

    // Texts longer than a person reads are cut to 1,024 characters, the last
    // an ellipsis, never in the middle of a character; shorter ones are whole.
    void longTextsAreCut_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<QString>("expected"); // null: the text as written
        const QString ellipsis(QChar(0x2026));
        // A null expected value means the text must come back unchanged: exactly 1,024 characters
        // is not cut.
        QTest::newRow("1,024 characters") << "a" << 1024 << QString();
        // 1023 'a' plus the ellipsis gives 1,024 characters.
        QTest::newRow("1,025 characters") << "a" << 1025 << QString(1023, 'a') + ellipsis;
        // 6,000,000 characters reduce to 341 × 3 = 1023 characters, plus the ellipsis.
        QTest::newRow("six million characters") << "abc" << 2000000 << QString("abc").repeated(341) + ellipsis;
        // A pair of UTF-16 units for each character: the cut falls between two.
        QTest::newRow("characters beyond 16 bits")
            << QString::fromUtf8("🎵") << 1000 << QString::fromUtf8("🎵").repeated(511) + ellipsis;
    }

    void longTextsAreCut()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeats);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("long.mp3");
        const QString text = unit.repeated(repeats);
        // The same text goes into both the artist and the title, so the cut is checked on both
        // fields.
        taglibId3v2(text, text, String::UTF8, TagLib::ID3v2::v4, 3)(path);
        // This stops here if the maker's own checks failed.
        if (QTest::currentTestFailed())
            return;
        TagLibTagReader reader;
        reader.setTagFileName(path);
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), expected.isNull() ? text : expected);
        QCOMPARE(reader.TagTextB(), expected.isNull() ? text : expected);
    }

    // A text frame with several values gives them joined by spaces, also when
    // the joined text is cut.
    void severalValuesAreJoined_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two short values") << QStringList{"one", "two"} << "one two";
        QTest::newRow("the cut in the second value") << QStringList{QString(1000, 'a'), QString(1000, 'b')}
                                                     << QString(1000, 'a') + " " + QString(22, 'b') + QChar(0x2026);
    }

    void severalValuesAreJoined()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("values.mp3");
        writeOrFail(path, silentFrames(20));
        {
            TagWriter w(path);
            auto *frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", String::UTF8);
            TagLib::StringList list;
            for (const QString &value : values)
                list.append(tstr(value));
            // Setting a list stores every value in the one TIT2 frame instead of creating separate
            // frames.
            frame->setText(list);
            w.file.ID3v2Tag(true)->addFrame(frame);
            // This saves ID3v2 only, in the default version 2.4.
            QVERIFY(w.save(TagLib::MPEG::File::ID3v2));
        }
        TagLibTagReader reader;
        reader.setTagFileName(path);
        reader.ReadTag();
        QCOMPARE(reader.TagTextB(), expected);
    }

    // Each ReadTag reads afresh: nothing of the previous file is left over.
    void eachReadStartsAfresh()
    {
        QTemporaryDir dir;
        const QString tagged = dir.filePath("tagged.mp3");
        const QString plain = dir.filePath("Plain.mp3");
        taglibId3v2("Artist", "Title", String::UTF8, TagLib::ID3v2::v4, 3)(tagged);
        writeOrFail(plain, silentFrames(5));

        TagLibTagReader reader;
        // A reader that has never read anything starts with empty texts.
        QCOMPARE(reader.TagTextA(), QString());
        QCOMPARE(reader.TagTextB(), QString());
        reader.setTagFileName(tagged);
        reader.ReadTag();
        QCOMPARE(reader.TagTextB(), QString("Title"));
        reader.setTagFileName(plain);
        reader.ReadTag();
        // The artist from the tagged file is gone, and the title falls back to the file name
        // without its extension.
        QCOMPARE(reader.TagTextA(), QString());
        QCOMPARE(reader.TagTextB(), QString("Plain"));
        // A null path clears both texts, even though the reader read a file just before.
        reader.setTagFileName(QString());
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), QString());
        QCOMPARE(reader.TagTextB(), QString());
        // The texts change only when ReadTag runs.
        reader.setTagFileName(tagged);
        // The title is still the empty one from the null-path read, while TagFileName already
        // reports the new path.
        QCOMPARE(reader.TagTextB(), QString());
        QCOMPARE(reader.TagFileName(), tagged);
    }
};

// A main that runs the tests with a core application and no GUI. The .moc include below is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTagReader)
#include "tst_tagreader.moc"
