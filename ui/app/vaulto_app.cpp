#include "ui/app/vaulto_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include "client/data_man.h"
#include "client/program_settings.h"
#include "client/store_open.h"
#include "client/vault_install.h"
#include "client/work_folders.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "ui/app/first_start_dialogs.h"
#include "ui/app/help.h"
#include "ui/app/login_dialogs.h"
#include "ui/app/qt_hooks.h"
#include "ui/frame/about_dlg.h"
#include "ui/frame/clipboard_commands.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/qt_text.h"

namespace {

// How long the start waits for the window manager to place the main window.
constexpr qint64 kPlacementWaitMs = 500;

CVaultoApp* g_app = nullptr;

constexpr char kAppName[] = "stickVaulto";

}  // namespace

CVaultoApp::CVaultoApp(const QString& program_folder) {
    g_app = this;
    if (!program_folder.isEmpty()) {
        program_folder_ = to_u16(program_folder);
    } else {
        char16_t folder[kPathCapacity] = {};
        if (ProgramSettings::program_folder(folder, kPathCapacity) == 0) program_folder_ = folder;
    }
    char16_t path[kPathCapacity] = {};
    container_ = path_join(path, program_folder_.c_str(), kVaultContainerName);
    // Settings.dat lies in the container folder of this program folder.
    char16_t settings[kPathCapacity] = {};
    path_join(settings, container_.c_str(), u"Settings.dat");
    ProgramSettings::use_file(settings);

    // The program's temporary folder: every temporary file of the process is made there. It is
    // only made here; what an earlier run left in it is cleared once the lock is held.
    char16_t system_temp[kPathCapacity] = {};
    if (temp_system_path(system_temp, kPathCapacity) == 0) {
        temp_folder_ = path_join(path, system_temp, u"stickVaulto", u"Temp");
        lock_path_ = path_join(path, system_temp, u"stickVaulto", u"stickVaulto");
        // A folder that cannot be made or used fails the first temporary file, which says so.
        if (!dir_exists(temp_folder_.c_str())) (void)dir_create(temp_folder_.c_str());
        (void)temp_set_dir(temp_folder_.c_str());
        // Nothing of the run on the host: Qt's file chooser keeps its history here too.
        file_dialogs_keep_history_in(qs(temp_folder_));
    }
    // The vault's own lock beside it.
    if (!program_folder_.empty())
        folder_lock_file_ = path_join(path, program_folder_.c_str(), u"stickVaulto.(lock)");
}

CVaultoApp::~CVaultoApp() {
    // Every way out undoes the start, also one that skipped ExitInstance.
    if (started_ && !exited_) ExitInstance();
    delete main_window_;
    if (g_app == this) g_app = nullptr;
}

CVaultoApp* CVaultoApp::instance() {
    return g_app;
}

void CVaultoApp::CreateMainWindow() {
    main_window_ = new CMainFrame;
    main_window_->resize(900, 600);
    main_window_->set_command_handler(57664, [this] { OnAppAbout(); });
    const QString folder = qs(program_folder_);
    main_window_->set_command_handler(57667, [folder] { open_help(kHelpContents, folder); });
    main_window_->set_command_handler(57666, [folder] { open_help(kHelpIndex, folder); });
    main_window_->set_command_handler(27019, [folder] { open_help(kHelpSearch, folder); });
    install_vault_views(main_window_);
    install_frame_commands(main_window_);
    install_clipboard_commands(main_window_);
    // Every pack the data manager sends or fetches reports to the one progress run.
    DataMan::set_progress_callback(progress_callback);
    qt_hooks_set_main_window(main_window_);
    qt_hooks_set_status_progress(main_window_->progress_bar());
    UpdateHelpPath();
}

bool CVaultoApp::InitInstance() {
    started_ = true;
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    if (program_folder_.empty() || lock_path_.empty()) return false;
    // Every message from here on speaks the vault's language, also one that refuses the start
    // (a second copy, a write-protected drive): the settings beside the program are read first.
    follow_stored_language();
    if (lock_acquire(lock_path_.c_str()) != 0) {
        // Another copy of this user's runs, perhaps on another vault: it is told why it ends,
        // naming the folder the running copy wrote into the lock (a copy that wrote none is
        // told without one).
        char16_t running[kPathCapacity] = {};
        {
            // Unreadable, the note is simply not named.
            KeepLastError keep;
            (void)lock_read_note(lock_path_.c_str(), running, kPathCapacity);
        }
        hook_message_box(running[0] != 0 ? text_format(27741, running, nullptr) : text_get(27993),
                         MessageButtons::Ok, MessageIcon::Warning);
        return false;
    }
    locked_ = true;
    {
        // Without the note a copy refused later is told without the folder.
        KeepLastError keep;
        (void)lock_set_note(lock_path_.c_str(), program_folder_.c_str());
    }
    // One copy per vault. The lock above lives in the user's temporary folder, so it cannot see a
    // copy that another user or another session started on the same drive; two such copies
    // would each save over the other's changes. A copy refused here has written nothing.
    if (!TakeFolderLock()) {
        lock_release(lock_path_.c_str());
        locked_ = false;
        return false;
    }
    // Temporary files of a run that ended abnormally: nobody else can be using them now that
    // this copy holds the lock. Its work folders stay: an edit in them is offered after the
    // login, when the vault key can store it.
    // Best effort: what cannot be cleared stays, and a folder that cannot be made fails the
    // first temporary file, which says so.
    WorkFolders::clear_temp_keeping_work(temp_folder_.c_str());
    if (!dir_exists(temp_folder_.c_str())) (void)dir_create(temp_folder_.c_str());
    (void)temp_set_dir(temp_folder_.c_str());

    CreateMainWindow();

    // A folder that holds only the settings file is no store yet: the language may have been
    // chosen in an earlier first start that was then cancelled before it ended cleanly.
    QString new_user;  // the user a first start makes, who logs in first
    if (!dir_exists(container_.c_str()) || container_holds_only_settings(container_.c_str())) {
        main_window_->show();
        CAgreeLicenceDlg agreement;
        bool agreed = agreement.exec() == QDialog::Accepted;
        if (agreed) {
            char16_t container[kPathCapacity] = {};
            CInitVaultoDlg setup(program_folder_, container);
            agreed = setup.exec() == QDialog::Accepted;
            if (agreed) new_user = setup.user_login_name();
        }
        if (!agreed) {
            first_start_cancelled_ = true;
            lock_release(lock_path_.c_str());
            locked_ = false;
            return false;
        }
    }

    if (!OpenStore()) {
        hook_message_box(text_get(16104), MessageButtons::Ok);
        lock_release(lock_path_.c_str());
        locked_ = false;
        return false;
    }
    server_started_ = true;
    if (DataMan::start_server() != 0) return false;

    main_window_->show();
    // The login dialog takes its place from the main window's, which the window manager sets
    // only as it maps the window: wait for that, for half a second at most.
    QElapsedTimer waited;
    waited.start();
    while (main_window_->windowHandle() != nullptr && !main_window_->windowHandle()->isExposed() &&
           waited.elapsed() < kPlacementWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    CLoginDlg login(main_window_, new_user);
    if (login.exec() != QDialog::Accepted) return false;

    // These only fail without a login, which the dialog has just made.
    (void)DataMan::open_catalog();
    (void)DataMan::open_cur_vaulto();
    (void)DataMan::open_cur_user();
    vault_views_refresh(main_window_);
    main_window_->UpdateCommandStates();
    // The clock shows the server's time at once, not only at its first tick.
    main_window_->OnTimer();
    CLoginListDlg history;
    history.exec();
    // Edits a run that ended abnormally left behind; a folder the user keeps for later stays.
    (void)recover_left_edits(main_window_);
    return true;
}

bool CVaultoApp::TakeFolderLock() {
    if (folder_lock_.acquire(folder_lock_file_.c_str()) == 0) return true;
    if (last_error == ERR_LOCK)
        hook_message_box(text_format(27741, program_folder_.c_str(), nullptr), MessageButtons::Ok,
                         MessageIcon::Warning);
    else {
        // The drive's own cause, when it is one the user can act on: a write-protected stick.
        std::u16string message = text_format(10507, folder_lock_file_.c_str(), nullptr);
        const std::u16string cause = DataMan::drive_cause(last_error);
        if (!cause.empty()) message += u"\n\n" + cause;
        hook_message_box(message.c_str(), MessageButtons::Ok, MessageIcon::Error);
    }
    return false;
}

bool CVaultoApp::OpenStore() {
    if (store_open_at_start(container_.c_str()) != 0) return false;
    config_filled_ = true;
    return true;
}

int CVaultoApp::ExitInstance() {
    exited_ = true;
    // The main window's closing step (it keeps language and colours, and stores or gives up the
    // files still being edited) runs before anything here. When the user calls the end off there
    // to keep a changed file, the program goes on until the window closes.
    if (main_window_ != nullptr) {
        while (!main_window_->close() && main_window_->isVisible()) QApplication::exec();
        qt_hooks_set_status_progress(nullptr);
        qt_hooks_set_main_window(nullptr);
        delete main_window_;
        main_window_ = nullptr;
    }

    if (first_start_cancelled_) {
        char16_t settings[kPathCapacity] = {};
        // Best effort at the end: what cannot be removed stays on the drive.
        (void)file_delete(path_join(settings, container_.c_str(), u"Settings.dat"));
        (void)dir_remove(container_.c_str());
    }

    // The session and the server are this copy's only when it started the server: a copy
    // refused at start leaves alone whatever runs beside it.
    if (server_started_) {
        DataMan::close_catalog();
        DataMan::close_cur_vaulto();
        DataMan::close_cur_user();
        DataMan::logout();
        DataMan::stop_server();
    }

    // Work folders of this run that hold nothing unstored (a drag's copy of a pack).
    if (locked_) WorkFolders::tidy();
    if (config_filled_) {
        char16_t temp[kPathCapacity] = {};
        utf8_to_utf16(Config::get("program/temp_dir"), strlen(Config::get("program/temp_dir")),
                      temp, kPathCapacity);
        // Best effort at the end. A work folder that still holds an edit stays for the next
        // run to offer (one the user keeps for later, one a crash of a viewer left changed).
        if (temp[0] != 0) {
            WorkFolders::clear_temp_keeping_work(temp);
            (void)dir_remove(temp);  // only when nothing stayed
        }
    }
    if (locked_) lock_release(lock_path_.c_str());
    locked_ = false;
    // The module folders and the home folder in the private temporary folder, once empty.
    if (config_filled_) Config::remove_empty_folders();
    // Last of all: until here this copy may still write beside the program.
    folder_lock_.release();
    return 0;
}

void CVaultoApp::UpdateHelpPath() {
    help_path_ = to_u16(help_page_path(text_language(), qs(program_folder_)));
}

void CVaultoApp::OnAppAbout() {
    CAboutDlg about(main_window_);
    about.exec();
}
