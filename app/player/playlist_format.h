#pragma once
// Play-list files (".m3u") without any window: the program's marked format ("#ORVOM3U" with one
// "#ORVOINF:" line per entry), extended M3U and plain M3U. Files are UTF-8 with CR LF line ends;
// a line that is not valid UTF-8 is read as Windows-1252, and a lone LF also ends a line.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QString>
#include <QVector>

#include <array>
#include <climits>
#include <functional>

namespace playlistfile {

// The kind of list, decided by its first line.
enum class Kind { Plain, Extended, Marked };

// One line's bytes as text: UTF-8 when they are valid UTF-8, else Windows-1252.
QString DecodeLine(QByteArrayView bytes);

// A path line of a plain or extended list: a line beginning with "/" is taken as it is, a
// local file URL ("file:///...", as other players write them) gives its decoded path, any
// other line is relative to `folder` (joined with "/").
QString ResolvePath(const QString& line, const QString& folder);

// A path the play list takes: a regular file (not a FIFO, device or folder) whose first MPEG
// audio frame is MPEG-1 Layer 3.
bool AcceptPath(const QString& path);

// AcceptPath for the paths of one list, one after another. The entries of a folder mostly
// follow each other in a list: once two paths in a row lie in one folder, that folder is kept
// open and the paths after them in it are looked up from it by their names alone, so that the
// check walks one name instead of the whole path (twice: for the status and for the open).
class FileCheck {
public:
    FileCheck() = default;
    FileCheck(const FileCheck&) = delete;
    FileCheck& operator=(const FileCheck&) = delete;
    ~FileCheck();
    bool Accept(const QString& path);
    // The file of the path opened as fs::OpenRegularFileToRead opens it (a regular file only,
    // `size` set to its length), looked up as Accept looks it up: a descriptor, or -1.
    int Open(const QString& path, qint64* size);
    // Lets the kept folder go: the next path is looked up whole again. For a caller that let
    // other work run (which may have moved, removed or made folders) since the last check.
    void Forget();

private:
    QByteArray folder_;  // the folder part of the last path, "/" included
    int folderFd_ = -1;  // that folder open for lookups, -1 while it is not
};

// The longest line taken, in bytes without its line end: the longest path the system allows.
constexpr qsizetype kLongestLine = PATH_MAX;

// One entry found in a list file.
struct Item {
    QString path;
    bool hasInfo = false;             // a marked list's information line came before it
    std::array<QString, 4> info;      // Artist, Album, Title, Time of that line
    // The number of the accepted path: 0 for the first path taken, 1 for the next other one and
    // so on; an entry that names a path again has that path's number.
    int pathNumber = -1;
};

// Reads a list file line by line and offers the accepted entries in file order.
class Reader {
public:
    // `folder` completes the relative paths of plain and extended lists.
    Reader(const QString& path, const QString& folder);
    bool IsOpen() const { return open_; }
    // Called before every line is read and between the pieces of a long line (the commands
    // yield to the message loop there). True when other work ran in it, which may have moved
    // folders: the file check then looks every folder up again.
    std::function<bool()> yield;
    // Decides whether an entry is taken (Check when unset); asked once per path, for its
    // first entry, so that a caller may read what else it needs of the file on the same open.
    std::function<bool(const Item&)> accept;
    // The reader's check of a path's file (AcceptPath), for an `accept` that uses it.
    bool Check(const QString& path) { return check_.Accept(path); }
    // The file of a path opened as the check opens it (FileCheck::Open), for an `accept` that
    // reads it its own way.
    int OpenFile(const QString& path, qint64* size) { return check_.Open(path, size); }
    // The next accepted entry; false when the file has no more.
    bool Next(Item* item);
    Kind kind() const { return kind_; }

private:
    bool ReadLine(QString* line);
    // AcceptPath, asked once per path: a list that names a file again gets the first answer.
    // Sets the item's path number when it is taken.
    bool Accepted(Item* item);

    QFile file_;
    QByteArray piece_;      // the last piece read from the file; bytes from `used_` on are unread
    qsizetype used_ = 0;
    QByteArray line_;       // the line read so far (never longer than kLongestLine + its CR)
    bool skipping_ = false;  // the line read so far is too long: its bytes are passed over
    bool atEnd_ = false;    // the file has nothing more to read
    QString folder_;
    bool open_ = false;
    bool started_ = false;
    bool ended_ = false;
    Kind kind_ = Kind::Plain;
    bool pending_ = false;  // a plain list's first line waits to be handled
    QString pendingLine_;
    QHash<QString, int> accepted_;  // path -> its number, -1 when refused
    FileCheck check_;               // the check used when `accept` is unset
    int acceptedPaths_ = 0;
};

// The marked format of the entries: "#ORVOM3U", then per entry its information line and its
// path, every line ended with CR LF. A CR or LF inside one of the four texts is written as a
// blank; an entry whose path holds one is left out (its line would break the file).
QByteArray WriteMarked(const QVector<Item>& entries);

}  // namespace playlistfile
