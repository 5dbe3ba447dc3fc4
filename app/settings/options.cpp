/*
 * Runs the modal options dialog over the shared OptionsValues data. The page functions put
 * settings into OptionsValues, and the window mirrors them into its controls through the Changed
 * hook, which calls ShowValues. One window is kept for the whole run: it is made on first use and
 * deleted when the application ends. OK copies each page's values back and saves them inside one
 * command transaction, while Cancel shows the accepted settings again. The dialog closes only
 * through OK, Cancel or an ending application.
 */
#include "app/settings/options.h"
#include "app/settings/options_internal.h"

#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/ripper/ripper.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTreeWidget>

using namespace optionswindow;

namespace {

QPointer<Options>& TheWindow() {
    // A guarded pointer that reads null once the window is deleted, so that OptionsWindow then
    // makes a new one.
    static QPointer<Options> window;
    return window;
}

void DeleteWindowAtExit() {
    // Runs among the application's post routines; deleting a null pointer does nothing when the
    // window is already gone.
    delete TheWindow().data();
    TheWindow() = nullptr;
}

}  // namespace

// =============================================================================================
// Window

Options::Options(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Options"));
    setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    cTrackmill1 = ripper::CreateTrackmill();
    // Sees every event of the application so that eventFilter can catch its Quit event.
    qApp->installEventFilter(this);
    // An ending desktop session marks the dialog as quitting, so closeEvent lets it close.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });
    // The controls must exist before the hooks are set and the values shown, because ShowValues,
    // which the Changed hook also runs, touches them.
    CreateControls();
    InstallHooks();
    ShowValues();
}

Options::~Options() {
    // The values outlive the window: they must not call into it any more.
    OptionsValues.Changed = nullptr;
    OptionsValues.GetWMACodecs = nullptr;
    OptionsValues.GetWMAFormats = nullptr;
}

void Options::InstallHooks() {
    // The hooks capture this window; the destructor clears them again.
    OptionsValues.Changed = [this] { ShowValues(); };
    OptionsValues.GetWMACodecs = [this] { return GetWMACodecs(); };
    OptionsValues.GetWMAFormats = [this] { GetWMAFormats(); };
}

// Puts OptionsValues into the controls without running any handler. A separator list whose
// choice is changed by code while the dialog is not being refilled moves the focus to its
// list, as its own handler does.
void Options::ShowValues() {
    const OptionsData& o = OptionsValues;
    // Set for the whole fill and cleared only after the previews are made.
    showing_ = true;

    for (int i = 0; i < 4; ++i) LabMainFolder[i]->setText(o.LabMainFolder[i]);
    ShowOptions(optMainImport, o.optMainImport);
    ShowOptions(optStartupLib, o.optStartupLib);
    Label5->setText(o.Label5.caption);
    Label5->setEnabled(o.Label5.enabled);
    Label6->setEnabled(o.Label6.enabled);
    cmdBrowseStartup->setEnabled(o.cmdBrowseStartupEnabled);

    std::array<bool, 2> separatorMoved{};
    for (int i = 0; i < 4; ++i) {
        QTreeWidget* list = Details_List[i];
        const OptionsCheckList& items = o.Details_List[i];
        while (list->topLevelItemCount() > items.items.size()) delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
        while (list->topLevelItemCount() < items.items.size()) {
            auto* item = new QTreeWidgetItem(list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // An item shows a check box, and takes clicks on it, only once it holds a check
            // state: an unticked entry needs an explicit "unchecked".
            item->setCheckState(0, Qt::Unchecked);
        }
        for (int r = 0; r < items.items.size(); ++r) {
            QTreeWidgetItem* item = list->topLevelItem(r);
            // Text and tick are set only when they differ, so unchanged items are left as they
            // are.
            if (item->text(0) != items.items.at(r).text) item->setText(0, items.items.at(r).text);
            const Qt::CheckState state = items.items.at(r).checked ? Qt::Checked : Qt::Unchecked;
            if (item->checkState(0) != state) item->setCheckState(0, state);
        }
        // A selection index outside the items clears both the current item and the selection.
        if (items.selected >= 0 && items.selected < items.items.size()) {
            list->setCurrentItem(list->topLevelItem(items.selected));
        } else {
            list->setCurrentItem(nullptr);
            list->clearSelection();
        }
        if (i < 2) {
            // Comparing the index before and after tells whether this call moved the separator
            // choice.
            const int before = Combo_Separator[i]->currentIndex();
            ShowCombo(Combo_Separator[i], o.Combo_Separator[i]);
            separatorMoved[i] = Combo_Separator[i]->currentIndex() != before;
        }
    }
    CheckPrefix->setChecked(o.CheckPrefix.checked);
    CheckPrefix->setEnabled(o.CheckPrefix.enabled);

    ShowCombo(cboConvertAs, o.cboConvertAs);
    ShowCombo(cboBitrateMP3, o.cboBitrateMP3);
    chkVBRMP3->setChecked(o.chkVBRMP3.checked);
    chkVBRMP3->setEnabled(o.chkVBRMP3.enabled);
    ShowCombo(cboVBRQualityMP3, o.cboVBRQualityMP3);
    ShowCombo(cboMaxVBRBitrateMP3, o.cboMaxVBRBitrateMP3);
    lblVBRQualityMP3->setEnabled(o.cboVBRQualityMP3.enabled);
    lblMaxVBRBitrateMP3->setEnabled(o.cboMaxVBRBitrateMP3.enabled);
    chkDestLibrary->setChecked(o.chkDestLibrary.checked);
    chkDestLibrary->setEnabled(o.chkDestLibrary.enabled);
    ShowText(txtDestMP3, o.txtDestMP3);
    lblTargetMP3->setEnabled(o.txtDestMP3.enabled);
    cmdBrowseMP3->setEnabled(o.cmdBrowseMP3Enabled);
    ShowCombo(cboBitrateWAV, o.cboBitrateWAV);
    ShowCombo(cboSamplesWAV, o.cboSamplesWAV);
    ShowCombo(cboChannelsWAV, o.cboChannelsWAV);
    ShowText(txtDestWAV, o.txtDestWAV);
    ShowCombo(cboCodecsWMA, o.cboCodecsWMA);
    ShowCombo(cboFormatWMA, o.cboFormatWMA);
    ShowText(txtDestWMA, o.txtDestWMA);
    RipAsWMA->setVisible(o.RipAsWMAVisible);

    for (int i = 0; i < 14; ++i) {
        Check1[i]->setChecked(o.Check1[i].checked);
        Check1[i]->setEnabled(o.Check1[i].enabled);
    }

    for (int i = 0; i < 4; ++i) MakePreview(i);
    showing_ = false;

    // During FillOptionsPages (OptionsFilling) no focus is moved.
    if (!OptionsFilling) {
        for (int i = 0; i < 2; ++i) {
            if (separatorMoved[i]) Details_List[i]->setFocus();
        }
    }
}

void Options::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on every showing, after the base class has handled the event.
    Form_Activate();
}

void Options::Form_Activate() {
    for (int i = 0; i < 2; ++i) {
        const OptionsCheckList& list = OptionsValues.Details_List[i];
        int ticked = 0, last = -1;
        for (int p = 0; p < list.items.size() && p < 6; ++p) {
            if (list.items.at(p).checked) {
                ++ticked;
                last = p;
            }
        }
        // SingleCheckedItem is set only when exactly one of the first six entries is ticked;
        // otherwise it keeps its earlier value. Ticks at 0 and 3 leave it alone, a single tick at
        // 3 sets it to 3.
        if (ticked == 1) SingleCheckedItem[i] = last;
    }
    for (int i = 0; i < 4; ++i) MakePreview(i);
}

void Options::closeEvent(QCloseEvent* event) {
    // The close box, the system menu's Close and Alt+F4 do nothing: OK and Cancel leave.
    // Only an ending application or desktop session may close it, so that it cannot hold
    // the session open.
    if (quitting_) event->accept();
    else event->ignore();
}

bool Options::eventFilter(QObject* watched, QEvent* event) {
    // The Quit event is only noted, not consumed, so it still reaches the application.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitting_ = true;
    return QDialog::eventFilter(watched, event);
}

// Left empty, so Escape, which calls reject, does not close the dialog either.
void Options::reject() {}

void Options::Tab_Details_Click() {
    // The tab index is 0-based, so p is the page number 1..5 and other values are ignored; page 2
    // focuses scheme A's list, page 3 scheme C's.
    const int p = Tab_Details->currentIndex() + 1;
    if (p < 1 || p > 5) return;
    OptionTab[p - 1]->raise();
    if (p == 2) Details_List[0]->setFocus();
    if (p == 3) Details_List[2]->setFocus();
}

void Options::CommandOK_Click() {
    // Every page's keys go into the settings file and the library file in one replacement of
    // each, and a write or flush that fails is said once: the old files then stay whole.
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    // Failed writes are counted before and compared after, so only failures of this command are
    // reported.
    const int failedBefore = FailedSettingWrites();
    AcceptFolderOptions();
    SaveFolderSettings();
    AcceptRenameOptions();
    SaveFileNameScheme();
    AcceptRelocateOptions();
    SaveFolderScheme();
    AcceptStartupOptions();
    SaveStartupSettings();
    AcceptRipOptions();
    SaveRipSettings();
    AcceptTagOptions();
    SaveTagSelection();
    QString reason;
    const bool flushed = command.End(&reason);
    // When writes failed but the transaction gave no reason, the settings file's store result
    // supplies one.
    if (FailedSettingWrites() != failedBefore && reason.isEmpty())
        reason = settings::StoreFile(SettingsAppName);
    if (!flushed || FailedSettingWrites() != failedBefore) {
        ui::MsgBox(QStringLiteral("The options could not be saved:") + QStringLiteral("\n\r") + reason,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Options"));
    }
    // The dialog closes as accepted even after a failure message.
    done(QDialog::Accepted);
}

void Options::CommandCancel_Click() {
    // The pages' own handlers run while the accepted values are put back.
    ShowFolderSettings();
    ShowStartupSettings();
    ShowFileNameScheme();
    ShowFolderScheme();
    ShowRipSettings();
    ShowTagSelection();
    done(QDialog::Rejected);
}


// =============================================================================================
// "ID3 Tag v2.3 Options"

void Options::Command1_Click() {
    OptionsData& o = OptionsValues;
    // Ticks entries 0 to 10 and 13 and clears 11 and 12, then lets the window show the result.
    for (int i = 0; i <= 10; ++i) o.Check1[i].checked = true;
    o.Check1[11].checked = false;
    o.Check1[12].checked = false;
    o.Check1[13].checked = true;
    OptionsValuesChanged();
}

void Options::AcceptTagOptions() {
    // The fourteen ticks are copied in order into TagSelection, which SaveTagSelection then
    // writes.
    for (int i = 0; i < 14; ++i) TagSelection[i] = OptionsValues.Check1[i].checked;
}


// =============================================================================================
// Opening

Options* OptionsWindow() {
    QPointer<Options>& window = TheWindow();
    if (!window) {
        // The post routine is added only once per run, even if the window is deleted and made
        // again.
        static bool cleanupAdded = false;
        window = new Options();
        if (!cleanupAdded) {
            qAddPostRoutine(DeleteWindowAtExit);
            cleanupAdded = true;
        }
    } else {
        // An existing window points the OptionsValues hooks at itself again on each call.
        window->InstallHooks();
    }
    return window;
}

void EnsureOptionsWindow() {
    if (TheWindow()) return;
    // No window is made without a QApplication, since widgets need one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    OptionsWindow();
}

void FillOptionsPages() {
    OptionsWindow();
    // Set while the pages are filled so that ShowValues moves no focus.
    OptionsFilling = true;
    ShowFolderSettings();
    ShowStartupSettings();
    ShowFileNameScheme();
    ShowFolderScheme();
    ShowRipSettings();
    ShowTagSelection();
    OptionsFilling = false;
}

void ShowOptionsDialog(QWidget* owner) {
    Options* dialog = OptionsWindow();
    // A dialog already on screen is neither refilled nor opened a second time.
    if (dialog->isVisible()) return;
    FillOptionsPages();

    // Centred over the owner; differences are halved towards zero, and nothing keeps the
    // dialog on the screen.
    if (owner) {
        dialog->winId();  // the window's borders are known once it has a platform window
        const QRect main = owner->window()->frameGeometry();
        const QRect own = dialog->frameGeometry();
        // Owner 1000 wide at left 100 and dialog 401 wide give (1000 - 401) / 2 = 299, so the left
        // edge is 399.
        dialog->move(main.left() + (main.width() - own.width()) / 2, main.top() + (main.height() - own.height()) / 2);
    }
    // Blocks until OK, Cancel or quitting ends the dialog.
    dialog->exec();

    // The menus are refreshed now when a refresh function is set; otherwise the refresh is marked
    // as pending.
    if (OptionsUpdateMenus) OptionsUpdateMenus();
    else MenuRefreshPending = true;
}
