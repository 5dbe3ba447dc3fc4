// Tags in the shapes other taggers leave them, through every writer of the windows (the panel's
// Write of either tag, Quick Retag, Retag > All, Tag Selection, the album window, the filename
// window), judged on the raw frames written: a frame named "Date", UTF-8 and UTF-16BE texts in
// a v2.3 tag, v2.4 texts ending in empty values, iTunes' v2.2 frames, TDRC beside TYER, a year
// only in TDRL, compressed frames whose length indicators lie, and tags whose compressed frames
// inflate beyond the bound (at the top and inside a chapter), which every writer leaves as they
// are and the library load lists without their frames.

#include "tests/tagedit/super_tagging_fixture.h"

#include "tests/tagedit/collection_fixture.h"

#include "app/settings/store.h"
#include "app/tagedit/filename_tag.h"
#include "app/tags/id3frames.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>

#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>

namespace tagedittest {
namespace outside_shapes {

QByteArray Be32(quint32 n) { return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n); }
QByteArray Be24(quint32 n) { return QByteArray(1, char(n >> 16)) + char(n >> 8) + char(n); }

// Frames of each version: v2.2 (three-letter ID, 24-bit size), v2.3 (plain size) and v2.4
// (syncsafe size), with their flag bytes.
QByteArray F22(const char* id, const QByteArray& body) { return QByteArray(id, 3) + Be24(quint32(body.size())) + body; }
QByteArray F23(const char* id, const QByteArray& body, const QByteArray& flags = QByteArray(2, '\0')) {
    return QByteArray(id, 4) + Be32(quint32(body.size())) + flags + body;
}
QByteArray F24(const char* id, const QByteArray& body, quint8 format = 0) {
    return QByteArray(id, 4) + testsupport::Id3Syncsafe(quint32(body.size())) + QByteArray(1, '\0') + char(format) + body;
}
QByteArray Latin1(const char* text) { return QByteArray(1, '\0') + text; }
// The bytes of a literal, zeros included.
template <size_t N>
QByteArray Bytes(const char (&bytes)[N]) {
    return QByteArray(bytes, N - 1);
}
QByteArray Tag(int version, const QByteArray& frames) {
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + testsupport::Id3Syncsafe(quint32(frames.size())) + frames;
}

QByteArray Deflated(const QByteArray& data) {
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()));
    out.resize(qsizetype(size));
    return out;
}

// The frames of a file's ID3v2.3 tag as stored, read without the engine: ID and whole bytes.
QList<std::pair<QByteArray, QByteArray>> RawFrames(const QByteArray& all) {
    QList<std::pair<QByteArray, QByteArray>> out;
    if (all.size() < 10 || !all.startsWith("ID3") || all[3] != 3) return out;
    const auto b = [&](qint64 i) { return qint64(quint8(all[i])); };
    const qint64 end = 10 + ((b(6) & 0x7F) << 21 | (b(7) & 0x7F) << 14 | (b(8) & 0x7F) << 7 | (b(9) & 0x7F));
    for (qint64 pos = 10; pos + 10 <= end && all[pos] != 0;) {
        const qint64 size = b(pos + 4) << 24 | b(pos + 5) << 16 | b(pos + 6) << 8 | b(pos + 7);
        if (pos + 10 + size > end) break;
        out.append({all.mid(pos, 4), all.mid(pos, 10 + size)});
        pos += 10 + size;
    }
    return out;
}

// One file: its tag as built, and what a writer must leave of it in the raw frames.
struct Shape {
    const char* name;
    QByteArray tag;
    std::function<void(const QList<std::pair<QByteArray, QByteArray>>&)> check;
};

QByteArray Only(const QList<std::pair<QByteArray, QByteArray>>& frames, const char* id) {
    QByteArray found;
    int n = 0;
    for (const auto& [fid, bytes] : frames)
        if (fid == id) {
            found = bytes;
            ++n;
        }
    EXPECT_EQ(n, 1) << id;
    return found;
}

const QString kChangedArtist = QStringLiteral("Changed artist");

class OutsideShapesTest : public AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        LoadTagSelection();
    }

    QList<Shape> Shapes() {
        const QByteArray texts23 = F23("TALB", Latin1("Album")) + F23("TRCK", Latin1("3")) + F23("TCON", Latin1("Rock"));
        const QByteArray texts24 = F24("TPE1", Latin1("Artist")) + F24("TALB", Latin1("Album")) + F24("TRCK", Latin1("3"));
        const QByteArray date = F23("Date", Latin1("2001-02-03"));
        const QByteArray title8 = F23("TIT2", QByteArray(1, '\3') + QStringLiteral("T\u00EDtle").toUtf8());
        const QByteArray artist16 = F23("TPE1", QByteArray("\2\0\xC4\0r\0t", 7));
        const QByteArray priv = QByteArray("x\0", 2) + QByteArray(1 << 20, 'p');
        QByteArray lying;
        for (int i = 0; i < 3; ++i) lying += F24("PRIV", testsupport::Id3Syncsafe(10) + Deflated(priv), 0x09);
        return {
            {"date", Tag(3, F23("TIT2", Latin1("Title")) + date + F23("TPE1", Latin1("Artist")) + texts23),
             [date](const auto& f) { EXPECT_EQ(Only(f, "Date"), date); }},
            {"utf", Tag(3, title8 + artist16 + texts23 + F23("COMM", QByteArray("\3eng\0Note", 9))),
             [title8](const auto& f) {
                 EXPECT_EQ(Only(f, "TIT2"), title8);
                 Only(f, "TPE1");
                 Only(f, "COMM");
             }},
            {"gloria", Tag(4, F24("TIT2", QByteArray("\3Gloria\0\0", 9)) + F24("TIT3", QByteArray("\1\xFF\xFE\0\0\0\0\0\0", 9)) + texts24),
             [](const auto& f) {
                 EXPECT_EQ(Only(f, "TIT2"), F23("TIT2", Latin1("Gloria")));
                 EXPECT_EQ(Only(f, "TIT3"), F23("TIT3", QByteArray("\1\xFF\xFE\0\0\0\0\0\0", 9)));
             }},
            {"itunes", Tag(2, F22("TT2", Latin1("Title")) + F22("TP1", Latin1("Artist")) + F22("TAL", Latin1("Album")) +
                                  F22("GP1", Latin1("Grouping")) + F22("MVN", Latin1("Allegro")) + F22("MVI", Latin1("1"))),
             [](const auto& f) {
                 EXPECT_EQ(Only(f, "GRP1"), F23("GRP1", Latin1("Grouping")));
                 EXPECT_EQ(Only(f, "MVNM"), F23("MVNM", Latin1("Allegro")));
                 EXPECT_EQ(Only(f, "MVIN"), F23("MVIN", Latin1("1")));
             }},
            {"tdrctyer", Tag(4, F24("TIT2", Latin1("Title")) + texts24 + F24("TDRC", Latin1("2004-05-06")) + F24("TYER", Latin1("1999"))),
             [](const auto& f) { EXPECT_EQ(Only(f, "TYER"), F23("TYER", Latin1("2004"))); }},
            {"tdrl", Tag(4, F24("TIT2", Latin1("Title")) + texts24 + F24("TDRL", Latin1("2003-01-02"))),
             [](const auto& f) { EXPECT_EQ(Only(f, "TYER"), F23("TYER", Latin1("2003"))); }},
            {"lying", Tag(4, F24("TIT2", Latin1("Title")) + texts24 + lying),
             [](const auto& f) {
                 int compressed = 0;
                 for (const auto& [id, bytes] : f) compressed += id == "PRIV" && bytes.mid(8, 2) == QByteArray("\0\x80", 2);
                 EXPECT_EQ(compressed, 3);
             }},
            // Two frames of a text ID in a v2.3 tag: one frame of their values joined with "/" (the
            // artist left as shown; Tag Selection writes a new one); the first as stored where the
            // second repeats its value.
            {"repeated", Tag(3, F23("TPE1", Latin1("First")) + F23("TIT2", Latin1("Title")) + F23("TCOM", Latin1("Bach")) +
                                    F23("TIT3", Bytes("\1\xFF\xFES\0u\0b\0")) + F23("TPE1", Latin1("Second")) + texts23 +
                                    F23("TCOM", Latin1("Handel")) + F23("TIT3", Latin1("Sub"))),
             [](const auto& f) {
                 EXPECT_EQ(Only(f, "TIT3"), F23("TIT3", Bytes("\1\xFF\xFES\0u\0b\0")));
                 const QByteArray artist = Only(f, "TPE1");
                 EXPECT_TRUE(artist == F23("TPE1", Latin1("First/Second")) ||
                             artist == F23("TPE1", Latin1(kChangedArtist.toLatin1().constData())))
                     << artist.toStdString();
                 EXPECT_EQ(Only(f, "TCOM"), F23("TCOM", Latin1("Bach/Handel")));
             }},
            // v2.4's people lists: the production credits and the musicians, one IPLS of every
            // role and name pair (as mutagen converts them: the credits first).
            {"people", Tag(4, F24("TIT2", Latin1("Title")) + texts24 +
                                  F24("TMCL", Bytes("\3piano\0Keys\0drums\0Dan\0")) +
                                  F24("TIPL", Bytes("\3producer\0Pat\0"))),
             [](const auto& f) {
                 EXPECT_EQ(Only(f, "IPLS"), F23("IPLS", Bytes("\0producer\0Pat\0piano\0Keys\0drums\0Dan")));
                 for (const auto& [id, bytes] : f) EXPECT_TRUE(id != "TMCL" && id != "TIPL") << id.constData();
             }},
        };
    }

    // A v2.5 tag (a version the walker does not know) beside an ID3v1.1 block: no writer of the
    // ID3v2 tag deletes it; the file is left as it is, and that is said.
    QByteArray UnknownVersion(const QByteArray& audio) {
        const QByteArray frames = F24("TIT2", Latin1("Title")) + F24("TENC", Latin1("Encoder")) +
                                  F24("WXXX", Bytes("\0\0http://example.org/")) + F24("TCOP", Latin1("2001 Owner")) +
                                  F24("TOPE", Latin1("Original")) + F24("TCOM", Latin1("Composer"));
        const QByteArray v1 = QByteArray("TAG") + QByteArray("V1 Title").leftJustified(30, ' ') +
                              QByteArray("V1 Artist").leftJustified(30, ' ') + QByteArray("V1 Album").leftJustified(30, ' ') +
                              QByteArray("1999") + QByteArray("V1 Comment").leftJustified(28, ' ') + QByteArray(1, '\0') +
                              char(3) + char(17);
        return Tag(5, frames) + audio + v1;
    }

    // Tags of 200 frames that each inflate to 64 MB (13 MB on disk), at the top and inside a
    // chapter: beyond the bound.
    QList<QByteArray> BeyondTheBound() {
        const QByteArray stream = Deflated(QByteArray(kMaxInflatedTotal, '\0'));
        QByteArray frames;
        for (int i = 0; i < 200; ++i) frames += F23("PRIV", Be32(quint32(kMaxInflatedTotal)) + stream, QByteArray("\0\x80", 2));
        const QByteArray title = F23("TIT2", Latin1("Title"));
        return {Tag(3, title + frames), Tag(3, title + F23("CHAP", QByteArray("ch1", 4) + QByteArray(16, '\0') + frames))};
    }

    void SelectOnly(int row) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        List().SetSelectedItem(row);
        List().SetSelected(row, true);
    }
};

struct WriterCase {
    const char* name;
    bool writesV2;  // false: the ID3v1.1 block only
    std::function<void(const QVector<int>& rows, const QStringList& paths)> run;
};

TEST_F(OutsideShapesTest, EveryWriterKeepsTheShapes) {
    const QList<Shape> shapes = Shapes();
    const QList<QByteArray> beyond = BeyondTheBound();
    const QByteArray audio = testsupport::ReadAll(librarytest::PlainMp3());
    const WriterCase writers[] = {
        {"panel v2.3", true,
         [this](const QVector<int>& rows, const QStringList&) {
             for (const int row : rows) {
                 ClickRow(row);
                 window->Command_Write_Tag2->click();
             }
         }},
        {"panel v1.1", false,
         [this](const QVector<int>& rows, const QStringList&) {
             for (const int row : rows) {
                 ClickRow(row);
                 window->Command_Write_Tag1->click();
             }
         }},
        {"quick retag", true,
         [this](const QVector<int>& rows, const QStringList&) {
             for (const int row : rows) {
                 SelectOnly(row);
                 window->mnu_Retag_Track->trigger();
             }
         }},
        {"retag all", true,
         [this](const QVector<int>& rows, const QStringList&) {
             SelectOnly(rows[0]);
             window->mnu_Retag_All->trigger();
         }},
        {"tag selection", true,
         [this](const QVector<int>& rows, const QStringList&) {
             SelectOnly(rows[0]);
             for (const int row : rows) List().SetSelected(row, true);
             boxes.Input(kChangedArtist);
             window->mnu_Tag_sel_Artist->trigger();
         }},
        {"album window", true,
         [this](const QVector<int>& rows, const QStringList&) {
             for (const int row : rows) {
                 SelectOnly(row);
                 album->Form_Activate();
                 album->CommandOK_Click();
             }
         }},
        {"filename window", true,
         [this](const QVector<int>& rows, const QStringList& paths) {
             window->mnu_Extra_Filename_Tag->trigger();
             auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
             ASSERT_TRUE(ft);
             ft->FT_Check_Autoselect->setChecked(false);
             ft->FT_Option1[2]->setChecked(true);
             for (int i = 0; i < rows.size(); ++i) {
                 ClickRow(rows[i]);
                 ASSERT_EQ(ft->LoadedTrack(), paths[i]);
                 ft->FT_Command_Write_Tag->click();
             }
             ft->close();
         }},
    };
    QStringList written;  // the files of the repeated frames and the people lists, each writer's
    for (const WriterCase& w : writers) {
        SCOPED_TRACE(w.name);
        // The files in a folder of their own, added to the library (those beyond the bound
        // listed without their frames).
        const QString folder = Music(QStringLiteral("shapes/") + QString::fromLatin1(w.name).replace(' ', '_'));
        QDir().mkpath(folder);
        QStringList paths;
        QList<QByteArray> before;
        QVector<int> rows;
        const qsizetype unknown = shapes.size() + beyond.size();  // the v2.5 tag's file
        for (int i = 0; i <= unknown; ++i) {
            const bool inBound = i < shapes.size();
            const QString name = inBound ? QString::fromLatin1(shapes[i].name)
                                         : i == unknown ? QStringLiteral("unknown") : QStringLiteral("beyond%1").arg(i);
            const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".mp3");
            before << (inBound ? shapes[i].tag + audio : i == unknown ? UnknownVersion(audio) : beyond[i - shapes.size()] + audio);
            ASSERT_TRUE(testsupport::WriteAll(path, before.last()));
            ASSERT_TRUE(window->Add_MP3(path)) << path.toStdString();
            paths << path;
            rows << List().Count();
            if (w.writesV2 && (name == QLatin1String("repeated") || name == QLatin1String("people"))) written << path;
        }
        boxes.Clear();
        w.run(rows, paths);
        const auto said = [&](const QString& text) {
            for (const ui::script::Shown& box : boxes.History())
                if (box.text.contains(text)) return true;
            return false;
        };
        for (int i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i].toStdString());
            const QByteArray after = testsupport::ReadAll(paths[i]);
            if (i == unknown) {
                // The ID3v1.1 block alone is written beside it; every other writer leaves the file
                // as it is and says why.
                if (!w.writesV2) {
                    EXPECT_TRUE(after.startsWith(before[i].chopped(128))) << "the v2.5 tag or the audio changed";
                    continue;
                }
                EXPECT_TRUE(after == before[i]) << "a tag of an unknown version written";
                EXPECT_TRUE(said(QStringLiteral("ID3v2.5"))) << "the refusal not said";
                continue;
            }
            if (i >= shapes.size()) {
                // Refused: the ID3v2 tag and the audio as they were.
                EXPECT_TRUE(after.startsWith(before[i])) << "beyond the bound, yet written";
                continue;
            }
            EXPECT_TRUE(after.contains(audio.mid(4096, 4096))) << "audio lost";
            EXPECT_LT(after.size(), before[i].size() + 65536) << "written inflated";
            if (!w.writesV2) {
                EXPECT_TRUE(after.startsWith(before[i])) << "the ID3v2 tag changed";
                continue;
            }
            const auto frames = RawFrames(after);
            ASSERT_FALSE(frames.isEmpty()) << "no v2.3 tag";
            shapes[i].check(frames);
            // One frame per text ID.
            QMap<QByteArray, int> count;
            for (const auto& [id, bytes] : frames) ++count[id];
            for (auto it = count.begin(); it != count.end(); ++it)
                if (it.key().startsWith('T') && it.key() != "TXXX") {
                    EXPECT_EQ(it.value(), 1) << it.key().constData();
                }
        }
    }
    // mutagen reads every value back: both artists and composers in one text, and every role and
    // name pair of the people list (v2.3's IPLS, which mutagen gives as v2.4's TIPL).
    const char* kPeopleDump = R"PY(
import sys, json
from mutagen.id3 import ID3
out = []
for path in sys.argv[1:]:
    t = ID3(path)
    d = {"VERSION": str(t.version[1])}
    for key in ("TPE1", "TCOM"):
        if key in t:
            d[key] = "/".join(str(v) for v in t[key].text)
    if "TIPL" in t:
        d["TIPL"] = ";".join("%s=%s" % (r, n) for r, n in t["TIPL"].people)
    out.append(d)
print(json.dumps(out))
)PY";
    const QList<TagDump> dumps = PythonDumps(QString::fromLatin1(kPeopleDump), written);
    ASSERT_EQ(dumps.size(), written.size());
    for (int i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].toStdString());
        EXPECT_EQ(dumps[i].value(QStringLiteral("VERSION")), QStringLiteral("3"));
        if (written[i].endsWith(QLatin1String("/people.mp3"))) {
            EXPECT_EQ(dumps[i].value(QStringLiteral("TIPL")), QStringLiteral("producer=Pat;piano=Keys;drums=Dan"));
            continue;
        }
        EXPECT_EQ(dumps[i].value(QStringLiteral("TCOM")), QStringLiteral("Bach/Handel"));
        if (!written[i].contains(QLatin1String("/tag_selection/"))) {
            EXPECT_EQ(dumps[i].value(QStringLiteral("TPE1")), QStringLiteral("First/Second"));
        }
    }
}

// An artist, album or title frame the tag holds empty (a UTF-16 text of zeros) is the tag's
// own: the album window and the filename window, which show the ID3v1.1 block's text where the
// ID3v2 tag has no frame, leave it as stored, as the other writers do.
TEST_F(OutsideShapesTest, EmptyFramesAreNotFilledFromId3v1) {
    const QByteArray empty("\1\0\0", 3);
    const QByteArray tag = Tag(3, F23("TIT2", empty) + F23("TPE1", empty) + F23("TALB", empty) + F23("TRCK", Latin1("3")));
    QByteArray v1 = QByteArray("TAG") + QByteArray("V1 Title").leftJustified(30, '\0') +
                    QByteArray("V1 Artist").leftJustified(30, '\0') + QByteArray("V1 Album").leftJustified(30, '\0') +
                    QByteArray("1999") + QByteArray(28, '\0') + QByteArray(1, '\0') + char(3) + char(17);
    const QByteArray before = tag + testsupport::ReadAll(librarytest::PlainMp3()) + v1;
    const std::function<void(int, const QString&)> writers[] = {
        [this](int row, const QString&) {
            SelectOnly(row);
            album->Form_Activate();
            album->CommandOK_Click();
        },
        [this](int row, const QString& path) {
            window->mnu_Extra_Filename_Tag->trigger();
            auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
            ASSERT_TRUE(ft);
            ft->FT_Check_Autoselect->setChecked(false);
            ft->FT_Option1[2]->setChecked(true);
            ClickRow(row);
            ASSERT_EQ(ft->LoadedTrack(), path);
            ft->FT_Command_Write_Tag->click();
            ft->close();
        },
    };
    int n = 0;
    for (const auto& write : writers) {
        SCOPED_TRACE(n == 0 ? "album window" : "filename window");
        const QString folder = Music(QStringLiteral("empty%1").arg(n++));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/empty.mp3");
        ASSERT_TRUE(testsupport::WriteAll(path, before));
        ASSERT_TRUE(window->Add_MP3(path));
        write(List().Count(), path);
        const auto frames = RawFrames(testsupport::ReadAll(path));
        for (const char* id : {"TIT2", "TPE1", "TALB"}) EXPECT_EQ(Only(frames, id), F23(id, empty)) << id;
    }
}

}  // namespace outside_shapes
}  // namespace tagedittest
