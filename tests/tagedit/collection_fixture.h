#pragma once
// Music collections as other programs tag them, for the end-to-end tests of the tag windows:
// albums in Cyrillic, Japanese and Greek tagged by mutagen with its defaults (ID3v2.4, UTF-8),
// by mutagen as ID3v2.3 (UTF-16), with ID3v2.2 tags built byte by byte, and with
// unsynchronised ID3v2.3 and ID3v2.4 tags; each track with a total in its track text, a full
// recording date, a ~1 MB front cover, a comment with language and description, a disc
// number, a composer and two TXXX frames. Dumps of what TagLib and mutagen read back.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tagedittest {

// How a track's tag was made.
enum class TagStyle { Mutagen24, Mutagen23, Built22, Unsync23, Unsync24 };
const QList<TagStyle>& AllTagStyles();
// "v24", "v23", "v22", "v23u", "v24u".
QString StyleName(TagStyle style);

// The frames that every track carries beside its own texts.
inline const QString kCollectionYear = QStringLiteral("2004");
inline const QString kCollectionDate = QStringLiteral("0605");  // TDAT: day and month of 2004-05-06
inline const QString kCollectionGenre = QStringLiteral("Classical");
inline const QString kCollectionDisc = QStringLiteral("1/1");
inline const QString kCollectionTotal = QStringLiteral("12");

struct CollectionTrack {
    QString path;
    TagStyle style = TagStyle::Mutagen24;
    QString artist, album, title, composer;
    int number = 1;  // the track text is number + "/" + kCollectionTotal
    QString commentLanguage, commentDescription, comment;
    QString TrackText() const { return QString::number(number) + QLatin1Char('/') + kCollectionTotal; }
};

// The tracks of `albums` albums (two tracks each; the three albums in turn from `first` on) in
// `style` below `root`: root/<style>/<album n>/0<k>.mp3; album names carry the style name, so
// that every style makes albums of its own.
QList<CollectionTrack> CollectionTracks(const QString& root, TagStyle style, int albums = 3, int first = 0);
// Writes the tracks (folders made) with one run of mutagen.
void MakeCollection(const QList<CollectionTrack>& tracks);
// The front cover every track carries: a JPEG picture of about 1 MB (made once).
const QByteArray& CollectionCover();

// What a reader sees in a file's ID3v2 tag, by key: "VERSION" (the major version), text frames
// by ID ("TPE1"), "TXXX:<description>", "COMM:<description>:<language>" and "COMM" (the first
// comment's text), "APIC" ("<picture type>:<byte count>:<md5 of the bytes>" of the first
// picture). TagLib shows the year of an ID3v2.3 tag (TYER with TDAT) as "TDRC".
using TagDump = QMap<QString, QString>;
TagDump TagLibDump(const QString& path);
// mutagen's view of several files, read without translating the tag to ID3v2.4.
QList<TagDump> MutagenDumps(const QStringList& paths);
// What a Python script prints for several files (its arguments): a JSON list of one object of
// texts per file; a file without an answer gives {"ERROR": "no answer"}.
QList<TagDump> PythonDumps(const QString& script, const QStringList& paths);
// The "APIC" value of the collection's cover.
QString CoverDumpValue();

// What a rewrite by the program must leave in a track's tag, as mutagen reads it: an ID3v2.3
// tag with the track's texts (the track text as `trackText`), its year, date, genre, disc,
// composer, both TXXX frames, the cover and, with `commentKept`, the comment with its
// language and description.
TagDump ExpectedAfterWrite(const CollectionTrack& t, const QString& trackText, bool commentKept);

// Gtest checks: every key of `expected` has its value in `actual`; `actual` has no TXXX frame
// beyond those expected, and no comment beyond those expected (one comment of any language
// and description when none is expected by its language and description).
void ExpectFrames(const TagDump& actual, const TagDump& expected, const QString& what);
// The same for what TagLib reads (its year as TDRC "2004-05-06").
void ExpectTagLibFrames(const QString& path, const TagDump& expected);

}  // namespace tagedittest
