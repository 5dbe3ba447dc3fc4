#pragma once
// The album tagging window over the tag editing fixture's real main window and library.

#include "app/library/store/records.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "platform/listview/listview.h"
#include "tests/tagedit/tagedit_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <QTimer>

#include <functional>

namespace tagedittest {

class AlbumTest : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        album = window->AlbumTagWindow();
        // The settle pauses of the window only let the message loop run; tests go on at once.
        album->SettleMilliseconds = 0;
        AlbumConvertMode = false;
        AlbumConvertSource = 0;
    }
    // A library row without a file (activation reads rows only), selected unless told not to be.
    int FakeRow(const QString& artist, const QString& album, const QString& track, const QString& title = QString(),
                const QString& year = QString(), const QString& genre = QString(), const QString& va = QStringLiteral("No"),
                bool selected = true) {
        QStringList f(kTrackRecordFields);
        f[FieldArtist] = artist;
        f[FieldAlbum] = album;
        f[FieldTrack] = track;
        f[FieldTitle] = title.isEmpty() ? QStringLiteral("T") + track : title;
        f[FieldYear] = year;
        f[FieldGenre] = genre;
        f[FieldVA] = va;
        f[FieldFolder] = QStringLiteral("/nowhere");
        f[FieldFilename] = QStringLiteral("f%1.mp3").arg(List().Count() + 1);
        f[FieldId] = QStringLiteral("TRACK %1").arg(9000 + List().Count());
        const int row = List().AddRow(f);
        if (selected) List().SetSelected(row, true);
        return row;
    }
    // Runs `open` (which shows the window modally); `inside` runs while it is shown, then
    // Cancel closes it unless `inside` closed it. False when the window never showed.
    bool WhileShown(const std::function<void()>& open, const std::function<void()>& inside) {
        bool shown = false;
        QTimer::singleShot(0, album, [&] {
            shown = album->isVisible();
            if (shown && inside) inside();
            if (album->isVisible()) album->CommandCancel_Click();
        });
        open();
        if (!shown) QCoreApplication::processEvents();
        return shown;
    }
    QStringList Titles() const {
        QStringList out;
        for (int i = 1; i <= album->EntryCount; ++i) out << album->Entry(i).EntryTitle;
        return out;
    }
    // Opens the filename tagging window as a user writing both tags: no automatic selection,
    // ID3v1.1 and ID3v2.3 written.
    FilenameTag* OpenFilenameWindow() {
        window->mnu_Extra_Filename_Tag->trigger();
        auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
        if (ft) {
            ft->FT_Check_Autoselect->setChecked(false);
            ft->FT_Option1[2]->setChecked(true);
        }
        return ft;
    }
    QStringList Tracks() const {
        QStringList out;
        for (int i = 1; i <= album->EntryCount; ++i) out << album->Entry(i).EntryTrack;
        return out;
    }

    SuperTagging* album = nullptr;
};

}  // namespace tagedittest
