// Every tag writer of the window over a generated corpus of tags as other taggers leave them
// (scripts/tagcorpus/generate.py): the panel's Write, Quick Retag, Retag > All, Tag Selection,
// the album window's OK and the filename window's Write, each with nothing changed but what it
// is asked for, on every file. Checked: the audio is the same, TagLib reads each written file,
// and in mutagen's reading (scripts/tagcorpus/check.py) every frame not asked to change is kept
// and the file reads without error (ffprobe on a sample); the program's reading of the corpus
// agrees with mutagen's, field by field.
//
// The frames are also counted per ID in the raw tags: none dropped, and (kOneFramePerTextId)
// no text frame written twice.
//
// CI runs a fixed seed and a few hundred files. TAG_CORPUS_SEED and TAG_CORPUS_COUNT choose
// others. Every corpus holds the shapes other taggers were found to write (generate.py
// --outside); TAG_CORPUS_OUTSIDE=0 leaves them out. TAG_CORPUS_RESULTS keeps the corpus (in its
// folder "corpus") and the written files in a folder of one's own, and TAG_CORPUS_WRITE_ONLY=1
// stops after the writes, leaving the check to scripts/tagcorpus/check.py (scripts/tagcorpus/run
// does all three).

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/settings/store.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <functional>

namespace tagedittest {
namespace {

QString EnvOr(const char* name, const QString& fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

QString Script(const char* name) { return QStringLiteral(TUNARIUM_SOURCE_DIR "/scripts/tagcorpus/") + QLatin1String(name); }

const QString kNewArtist = QStringLiteral("Corpus Artist");

bool TagLibReads(const QString& path) {
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    if (!f.isValid()) return false;
    if (f.hasID3v2Tag()) (void)f.ID3v2Tag()->frameList().size();
    return true;
}

class TagCorpusTest : public AlbumTest {
protected:
    void TearDown() override {
        FilenameTaggingOpen = false;
        AlbumTest::TearDown();
    }
    // The corpus files copied to music/<writer>/ and added to the library; their rows.
    QList<int> AddCopies(const QString& writer) {
        QList<int> rows;
        const QString folder = Music(writer);
        QDir().mkpath(folder);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            QFile::copy(corpus + QLatin1Char('/') + name, path);
            EXPECT_TRUE(window->Add_MP3(path)) << path.toStdString();
            rows << List().Count();
        }
        return rows;
    }
    void SelectOnly(const QList<int>& rows) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        for (const int r : rows) List().SetSelected(r, true);
        if (!rows.isEmpty()) List().SetSelectedItem(rows[0]);
        for (const int r : rows) List().SetSelected(r, true);
    }
    // Runs a writer over its copies and moves the written files to the results.
    void RunWriter(const QString& writer, const QStringList& asked, const std::function<void(const QList<int>&)>& run) {
        const QList<int> rows = AddCopies(writer);
        if (writer == QLatin1String("retagall")) StoreReading(rows);
        boxes.Clear();
        run(rows);
        QJsonArray audio, taglib;
        const QString out = results + QLatin1Char('/') + writer;
        QDir().mkpath(out);
        for (const QString& name : names) {
            const QString path = Music(writer) + QLatin1Char('/') + name;
            if (AudioBytes(path) != AudioBytes(corpus + QLatin1Char('/') + name)) audio << name;
            if (!TagLibReads(path)) taglib << name;
            QFile::remove(out + QLatin1Char('/') + name);
            QFile::copy(path, out + QLatin1Char('/') + name);
        }
        checks[writer] = QJsonObject{{QStringLiteral("audio"), audio}, {QStringLiteral("taglib"), taglib}};
        QFile askedFile(results + QLatin1Char('/') + writer + QStringLiteral(".asked"));
        if (askedFile.open(QIODevice::WriteOnly)) askedFile.write(asked.join(QLatin1Char('\n')).toUtf8());
        for (const auto& b : boxes.History())
            if (b.kind != QLatin1String("input")) messages << writer + QStringLiteral(": ") + b.title + QStringLiteral(": ") + b.text;
    }
    // The program's reading of the corpus, as the library rows show it.
    void StoreReading(const QList<int>& rows) {
        QJsonObject read;
        for (int k = 0; k < rows.size(); ++k) {
            const QStringList f = List().RowTexts(rows[k]);
            read[names[k]] = QJsonObject{{QStringLiteral("title"), f[FieldTitle]},
                                         {QStringLiteral("artist"), f[FieldArtist]},
                                         {QStringLiteral("album"), f[FieldAlbum]},
                                         {QStringLiteral("year"), f[FieldYear]},
                                         {QStringLiteral("genre"), f[FieldGenre]}};
        }
        QFile file(results + QStringLiteral("/read.json"));
        if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(read).toJson());
    }

    QString corpus, results;
    QStringList names, messages;
    QJsonObject checks;
};

// A text frame written twice fails the run: a written field replaces every frame of its ID.
constexpr bool kOneFramePerTextId = true;

TEST_F(TagCorpusTest, EveryWriterKeepsWhatItIsNotAskedToChange) {
    const QString seed = EnvOr("TAG_CORPUS_SEED", QStringLiteral("tunarium-ci-1"));
    const QString count = EnvOr("TAG_CORPUS_COUNT", QStringLiteral("240"));
    const bool writeOnly = qEnvironmentVariable("TAG_CORPUS_WRITE_ONLY") == QLatin1String("1");
    results = EnvOr("TAG_CORPUS_RESULTS", testsupport::NewScratchFolder(QStringLiteral("results")));
    corpus = results + QStringLiteral("/corpus");
    QDir().mkpath(corpus);
    const QString audio = testsupport::NewScratchFolder(QStringLiteral("audio")) + QStringLiteral("/audio.raw");
    ASSERT_TRUE(testsupport::WriteAll(audio, AudioBytes(librarytest::PlainMp3())));
    QStringList generate{Script("generate.py"), seed, count, audio, corpus};
    if (qEnvironmentVariable("TAG_CORPUS_OUTSIDE") != QLatin1String("0")) generate << QStringLiteral("--outside");
    const auto made = testsupport::Run(QStringLiteral("/usr/bin/python3"), generate);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    names = QDir(corpus).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), count.toInt());
    LoadTagSelection();

    // Retag > All first: it takes every row of the library.
    RunWriter(QStringLiteral("retagall"), {}, [&](const QList<int>& rows) {
        SelectOnly({rows[0]});
        window->mnu_Retag_All->trigger();
    });
    RunWriter(QStringLiteral("panel"), {}, [&](const QList<int>& rows) {
        for (const int row : rows) {
            ClickRow(row);
            window->Command_Write_Tag2->click();
        }
    });
    RunWriter(QStringLiteral("quick"), {}, [&](const QList<int>& rows) {
        SelectOnly(rows);
        window->mnu_Retag_Selection->trigger();
    });
    RunWriter(QStringLiteral("tagsel"), {QStringLiteral("TPE1")}, [&](const QList<int>& rows) {
        SelectOnly(rows);
        boxes.Input(kNewArtist);
        window->mnu_Tag_sel_Artist->trigger();
    });
    RunWriter(QStringLiteral("album"), {}, [&](const QList<int>& rows) {
        SelectOnly(rows);
        album->Form_Activate();
        album->CommandOK_Click();
    });
    RunWriter(QStringLiteral("filename"), {}, [&](const QList<int>& rows) {
        FilenameTag* ft = OpenFilenameWindow();
        ASSERT_TRUE(ft);
        for (const int row : rows) {
            ClickRow(row);
            ft->FT_Command_Write_Tag->click();
        }
    });

    QFile checksFile(results + QStringLiteral("/checks.json"));
    ASSERT_TRUE(checksFile.open(QIODevice::WriteOnly));
    checksFile.write(QJsonDocument(checks).toJson());
    checksFile.close();
    if (writeOnly) return;
    const auto checked = testsupport::Run(QStringLiteral("/usr/bin/python3"),
                                          {Script("check.py"), corpus, results, QStringLiteral("--ffprobe"),
                                           qEnvironmentVariable("TAG_CORPUS_FFPROBE", QStringLiteral("20"))});
    ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    std::printf("%s", checked.out.constData());
    QFile reportFile(results + QStringLiteral("/report.json"));
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();

    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    const QJsonObject writers = report[QStringLiteral("writers")].toObject();
    EXPECT_EQ(writers.size(), 6);
    for (auto it = writers.begin(); it != writers.end(); ++it) {
        const QJsonObject w = it.value().toObject();
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(w[QStringLiteral("files")].toInt(), names.size());
        QStringList issues;
        for (const QJsonValue& v : w[QStringLiteral("issues")].toArray()) issues << v.toString();
        QStringList counts{"lost", "changed", "dropped", "unreadable", "audio", "taglib", "ffprobe"};
        if (kOneFramePerTextId) counts << QStringLiteral("twice");
        for (const QString& count : counts)
            EXPECT_EQ(w[count].toInt(), 0) << count.toStdString() << "\n" << issues.mid(0, 30).join(QLatin1Char('\n')).toStdString();
    }
    const QJsonObject read = report[QStringLiteral("read")].toObject();
    EXPECT_GT(read[QStringLiteral("compared")].toInt(), 0);
    QStringList readIssues;
    for (const QJsonValue& v : read[QStringLiteral("issues")].toArray()) readIssues << v.toString();
    EXPECT_EQ(read[QStringLiteral("differ")].toInt(), 0) << readIssues.mid(0, 30).join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tagedittest
