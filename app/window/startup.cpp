// The program's start: the single-instance test, the data folder and the start-up log, the
// start values of the shared state, the lists, the settings and the start-up library.

#include "app/window/base.h"

#include "app/cd/cd.h"
#include "app/library/global.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/settings/filetypes.h"
#include "app/settings/naming.h"
#include "app/settings/options_data.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/slider/slider.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/cdrom/cdrom.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QToolButton>

// The start-up log: rewritten at every start, one line at a time, each ended by CR LF.
class StartupLog {
public:
    void Create(const QString& path) {
        if (path.isEmpty()) return;
        if (FileExists(path)) txn::RemoveWorkFile(path);
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) file_.setFileName(QString());
    }
    void Line(const QString& text) {
        if (!file_.isOpen()) return;
        file_.write(text.toUtf8());
        file_.write("\r\n");
        file_.flush();
    }
    void Close() { file_.close(); }

private:
    QFile file_;
};

namespace {

// The current time and date in the system's regional formats (the time with its seconds).
QString NowText() {
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return QStringLiteral("Program Start at ") + locale.toString(QTime::currentTime(), timeFormat.trimmed()) +
           QStringLiteral(" on ") + locale.toString(QDate::currentDate(), QLocale::ShortFormat);
}


}  // namespace

bool Base::Form_Load(const QString& commandLine) {
    if (!TakeInstanceLock()) return false;
    FindProgramFolders();

    // 5. The start-up log.
    StartupLog log;
    log.Create(DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("Tunarium.log"));
    log.Line(NowText());

    RegisterLibraryFileType(log);
    ResetSharedState(log);
    PrepareWindowAtStart();
    FillListsAndCdDrives(log);
    ReadFolderSettingsAtStart(log);
    OpenLibraryAtStart(commandLine, log);
    ReadRipSettingsAtStart(log);

    // 17-18. Folder settings and the tag selection.
    log.Line(QStringLiteral("Transferring Main Info to 'Options' window"));
    LoadFolderSettings();
    ShowFolderSettings();
    SaveFolderSettings();
    log.Line(QStringLiteral("Transferring Tag settings to 'Options' window"));
    LoadTagSelection();
    ShowTagSelection();
    SaveTagSelection();

    // 19-20. The first tick sets the menus; the timer runs from now on.
    log.Line(QStringLiteral("Setting up available 'Menu' functions"));
    MenuRefreshPending = true;
    log.Line(QStringLiteral("Enabling timer events"));
    CdPanelActive = false;
    Main_Timer->start();

    // 21.
    log.Close();
    MP3_List->setFocus();
    return true;
}

bool Base::TakeInstanceLock() {
    // 1. Another running copy: tell the user and end without touching anything of it.
    auto lock = std::make_unique<shell::InstanceLock>(QStringLiteral("Orvo_MP3_Tunarium"));
    if (!lock->TryLock()) {
        ui::MsgBox(QStringLiteral("Orvo's MP3 Tunarium already running"), ui::OKOnly,
                   QStringLiteral("Orvo's MP3 Tunarium"));
        return false;
    }
    // 2. The lock stays held for the life of the process.
    instanceLock_ = std::move(lock);
    return true;
}

void Base::FindProgramFolders() {
    // 3-4. The program's folders. Without a known application-data folder there is no data
    // folder: nothing is then written or deleted in a folder of somebody else's choosing.
    AppFolder = AddTrailingBackslash(QCoreApplication::applicationDirPath());
    const QString appData = GetSpecialFolder(28);
    LocalAppDataFolder = appData.isEmpty() ? QString() : AddTrailingBackslash(appData);
    DataFolder.clear();
    if (!LocalAppDataFolder.isEmpty()) {
        const QString folder = LocalAppDataFolder + QStringLiteral("OrvoTunarium");
        // Only the user may enter it (an existing folder is tightened); errors are ignored.
        shell::MakePrivateFolder(folder);
        DataFolder = AddTrailingBackslash(folder);
    }
}

void Base::RegisterLibraryFileType(StartupLog& log) {
    // 6. The library file type.
    log.Line(QStringLiteral("Initiating OTL filetype"));
    RegisterFileType(QStringLiteral("OTLFile"), QStringLiteral("Orvo's MP3 Tunarium Library Files"),
                     QStringLiteral("Open"), QString());
    // The type's icon is the program's own: the desktop entry names it, the theme holds it.
    if (QFile icon(QStringLiteral(":/icons/orvotunarium.svg")); icon.open(QIODevice::ReadOnly))
        shell::InstallAppIcon(icon.readAll());
    log.Line(QStringLiteral("Associating extension 'otl' with Orvo's MP3 Tunarium"));
    AssociateExtension(QStringLiteral(".otl"), QStringLiteral("OTLFile"));
}

void Base::ResetSharedState(StartupLog& log) {
    // 7. Start values of the shared state.
    log.Line(QStringLiteral("Initiating start-up variables"));
    LibraryPlayMode = false;
    RipperWindowOpen = false;
    RipperMenuLock = false;
    SearchOption1 = 0;
    SearchOption2 = 0;
    ArtistList.Clear();
    AlbumList.Clear();
    TitleList.Clear();
    CurrentSearchLevel = 0;
    FilenameTaggingOpen = false;
    CoverWindowOpen = false;
    MainVolumeUpdating = false;
    CoverVolumeUpdating = false;
    PlayTempFile.clear();
    PlayingFile.clear();
    SelectedTrackPath.clear();
    IdCount = 0;
    FreeIdCount = 0;
    LoopPlay = false;
    RandomPlay = true;
    PlayListLoading = false;
    PlayListCount = 0;
    PlayListIndex = 0;
    PlayingArtist.clear();
    PlayingAlbum.clear();
    ActiveTagList = 0;
    FileNameTagSet.CoverSlot = 0;
    FileNameTagSet.CoverFiles = {QString(), DataFolder + QStringLiteral("FT_Cover.jpg"), QString()};
    LightColor = {255, 0, 0};
}

void Base::PrepareWindowAtStart() {
    // 8. The window.
    SetMutePicture(false);
    Balance_Slider->setToolTip(QString::number(Balance_Slider->Value()));
    Volume_Slider->setToolTip(QString::number(Volume_Slider->Value()) + QStringLiteral("%"));
    MuteVolume = SliderVolume(Volume_Slider->Min());
    PlayVolume = SliderVolume(Volume_Slider->Value());
    PaintLightPanels();
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
    ShowAtStart();
    QCoreApplication::processEvents();
}

void Base::FillListsAndCdDrives(StartupLog& log) {
    // 9. Lists and tables, then the CD drives.
    log.Line(QStringLiteral("Initiating combo's and array's"));
    InitiateCombosAndArrays();
    log.Line(QStringLiteral("Initiating Audio CD drivelist"));
    CdDriveFound = false;
    Combo_CD_Drivelist->clear();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QString(QLatin1Char(letter)) + QLatin1Char(':');
        if (cdrom::GetDriveType(root) == cdrom::DriveCdRom) {
            Combo_CD_Drivelist->addItem(QStringLiteral("Audio CD Drive ") + root);
            CdDriveFound = true;
        }
    }
    Combo_CD_Drivelist->setCurrentIndex(-1);
    CdDriveNumber = 0;
    CdPaused = false;
    CdDiscReady = false;
    CdListHold = false;
    CdLookupOpen = false;
    CdDefaultPicture = DataFolder + QStringLiteral("cd.jpg");
}

void Base::ReadFolderSettingsAtStart(StartupLog& log) {
    // 10. Folders.
    log.Line(QStringLiteral("Getting Library data folder"));
    LibraryDataFolder = ReadSetting(QStringLiteral("Folders"), QStringLiteral("Album"));
    log.Line(QStringLiteral("Library data folder is set to ") + LibraryDataFolder);
    log.Line(QStringLiteral("Getting Playlist data folder"));
    PlayListFolder = ReadSetting(QStringLiteral("Folders"), QStringLiteral("Playlists"));
    log.Line(QStringLiteral("Playlist data folder is set to ") + PlayListFolder);
    log.Line(QStringLiteral("Setting default Library folder"));
    LibraryFolder = AddTrailingBackslash(GetSpecialFolder(13));
    log.Line(QStringLiteral("Clearing backup folder"));
    BackupFolder.clear();

    // 11. Naming schemes.
    log.Line(QStringLiteral("Setting default rename and relocate options to 'Options' window"));
    OptionsFilling = true;
    ResetFileNameScheme();
    ResetFolderScheme();
    OptionsFilling = false;

    // 12. Start-up settings.
    log.Line(QStringLiteral("Getting startup library options"));
    OptionsFilling = true;
    LoadStartupSettings();
    ShowStartupSettings();
    SaveStartupSettings();
    OptionsFilling = false;
}

void Base::OpenLibraryAtStart(const QString& commandLine, StartupLog& log) {
    // 13. A library named on the command line.
    log.Line(QStringLiteral("Inspecting CommandLine"));
    QString path = commandLine;
    if (path.size() > 7) {
        if (path.startsWith(QLatin1Char('"'))) path.remove(0, 1);
        if (path.endsWith(QLatin1Char('"'))) path.chop(1);
        if (path.size() > 7 && path.right(4).toLower() == QLatin1String(".otl") && FileExists(path)) {
            log.Line(QStringLiteral("Opening ") + path + QStringLiteral(" at startup"));
            OpenLibrary(path);
            LastUsedLibrary = LibraryFile;
            WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), LastUsedLibrary);
        }
    }

    // 14. The library of the start-up option.
    if (LibraryFile.isEmpty()) {
        if (StartupOption == 1) {
            if (!LastUsedLibrary.isEmpty() && FileExists(LastUsedLibrary)) {
                log.Line(QStringLiteral("Opening ") + LastUsedLibrary + QStringLiteral(" as last used library"));
                OpenLibrary(LastUsedLibrary);
            }
        } else if (StartupOption == 2) {
            if (!SpecificLibrary.isEmpty() && FileExists(SpecificLibrary)) {
                log.Line(QStringLiteral("Opening ") + SpecificLibrary + QStringLiteral(" as specific library"));
                OpenLibrary(SpecificLibrary);
                LastUsedLibrary = LibraryFile;
                WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), LastUsedLibrary);
            }
        }
    }
}

void Base::ReadRipSettingsAtStart(StartupLog& log) {
    // 15. Rip settings (the WMA codecs are asked for only when a CD drive was found).
    log.Line(QStringLiteral("Get Rip settings"));
    OptionsFilling = true;
    LoadRipSettings();
    log.Line(QStringLiteral("Set Rip settings to 'Options' window"));
    ShowRipSettings();
    log.Line(QStringLiteral("Save Rip settings"));
    SaveRipSettings();
    OptionsFilling = false;

    // 16. Without WMA codecs the conversions to WMA and the WMA rip settings are hidden.
    if (WmaCodecsListed) {
        log.Line(QStringLiteral("WMA available"));
    } else {
        log.Line(QStringLiteral("WMA not available"));
        mnu_convert_track[2]->setVisible(false);
        mnu_convert_track[4]->setVisible(false);
        Command_Convert[2]->setVisible(false);
        Command_Convert[4]->setVisible(false);
        HideWmaRipFrameUnlessListed();
    }
}
