// Cover pictures of the main window: the playing track's cover, the tag panel's cover, the
// cover work files in the data folder and the CD picture choice.

#include "app/player/player.h"
#include "app/player/cover_window.h"

#include "app/window/base.h"
#include "app/cd/cd.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/player/tagwalk.h"
#include "app/tags/id3frames.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"

#include <QAction>
#include <QPixmap>
#include <QRegularExpression>

void (*Base::ShowPlayCoverWindow)(Base* owner) = nullptr;

void Base::ShowCover(QLabel* target, const QPixmap& picture) {
    Cover_Pict->setPixmap(picture.isNull() ? DefaultCover->pixmap() : picture);
    const QPixmap shown = Cover_Pict->pixmap();
    if (target->hasScaledContents())
        target->setPixmap(shown);
    else
        target->setPixmap(shown.scaled(target->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    target->update();
}

void Base::Extract_Play_Cover(const QString& Track) { ExtractFrontCover(Track, DataFolder + QStringLiteral("Playing.jpg")); }

void Base::Extract_Print_Cover(const QString& Track) {
    ExtractFrontCover(Track, DataFolder + QStringLiteral("PrintCover.jpg"));
}

void Base::Load_Play_Cover(const QString& Track) {
    const QString playing = DataFolder + QStringLiteral("Playing.jpg");
    if (FileExists(playing)) txn::RemoveWorkFile(playing);
    Extract_Play_Cover(Track);
    // A picture that cannot be loaded shows the default one; the track plays on.
    QPixmap picture;
    if (FileExists(playing)) picture.load(playing);
    if (CoverWindowOpen && PlayCover) PlayCover->mnu_image_save->setEnabled(FileExists(playing));
    ShowCover(Cover_Play, picture);
}

void Base::Load_Tag_Cover() {
    const QString cover = DataFolder + QStringLiteral("Cover.jpg");
    QPixmap picture;
    if (!DataFolder.isEmpty() && FileExists(cover)) picture.load(cover);
    ShowCover(Cover_Tag, picture);
}

void Base::Cover_Play_DblClick() {
    const bool cdMode = !mnu_Extra_CD_Player->isEnabled() && !RipperMenuLock;
    if (!cdMode) {
        if (ShowPlayCoverWindow) ShowPlayCoverWindow(this);
        return;
    }
    // Only a disc ID of 8 upper-case hexadecimal digits names a picture file.
    static const QRegularExpression discId(QStringLiteral("^[0-9A-F]{8}$"));
    if (CdDiscId == QLatin1String("00000000") || !discId.match(CdDiscId).hasMatch()) return;
    QString folder = CoverPictureFolder;
    if (folder.isEmpty()) folder = ArtFolder;
    if (folder.isEmpty()) folder = GetSpecialFolder(39);
    const QString chosen = ShowFileDialog(this, 1, QStringLiteral("Open"), QString(),
                                          QStringLiteral("JPEG Image Files (*.jpg)") + QChar(0) +
                                              QStringLiteral("*.jpg") + QChar(0),
                                          folder, QStringLiteral("jpg"), false);
    if (chosen.isEmpty() || !FileExists(chosen)) return;
    CoverPictureFolder = GetParentFolder(chosen);
    QPixmap picture;
    // A file that is no picture shows the default one and is not stored for the disc.
    const bool loaded = picture.load(chosen);
    ShowCover(Cover_Play, picture);
    if (!loaded) return;
    txn::MakeFolder(DataFolder + QStringLiteral("Cover"));
    CdCoverFile = DataFolder + QStringLiteral("Cover/") + CdDiscId + QStringLiteral(".jpg");
    if (!fs::SameFile(chosen, CdCoverFile)) fs::ReplaceFileWithCopy(CdCoverFile, chosen);
}
