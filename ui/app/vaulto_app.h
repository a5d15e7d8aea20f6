// The application object: the program's start-up and shutdown around the main window.
//
// InitInstance takes the single-instance lock and the lock of the program folder (refusing a
// second copy on the same vault with a message, whoever started it), clears what an earlier run
// that ended abnormally left in the program's temporary folder, makes the main window, runs the
// first start when the container folder is missing, checks the store's base files, fills Config,
// starts the in-process server and logs the user in. ExitInstance undoes all of it: after a
// cancelled first start it removes Settings.dat and the then empty container folder, it logs out,
// stops the server, deletes the temporary folder (only when this copy filled Config, so a refused
// second copy never touches the running copy's files) and lets the locks go, the program folder's
// last.
//
// Places: the program folder is the folder of the program file unless one is given (tests);
// the container folder is "stickVaultoContainer" inside it, with Settings.dat; the program's
// temporary folder is "stickVaulto/Temp" inside the user's private temporary folder, and the
// single-instance lock file is "stickVaulto/stickVaulto.(lock)" there; the program folder's lock
// file is "stickVaulto.(lock)" beside the program.
//
// User-interface thread only; one object per process.
#pragma once

#include <QString>

#include <string>

#include "foundation/win_helpers.h"

class CMainFrame;
class QWidget;

class CVaultoApp {
public:
    // program_folder: where the program lives; empty for the folder of the running program.
    explicit CVaultoApp(const QString& program_folder = QString());
    // Runs ExitInstance when InitInstance ran and ExitInstance did not.
    ~CVaultoApp();
    CVaultoApp(const CVaultoApp&) = delete;
    CVaultoApp& operator=(const CVaultoApp&) = delete;

    // The one object (null before it is made and after it is gone).
    static CVaultoApp* instance();

    // True: the program runs its event loop. Either way ExitInstance follows.
    bool InitInstance();
    // Destroys the main window (its own closing step runs first; when the user calls the end off
    // there to keep a changed file that could not be stored, the event loop runs on until the
    // window closes), then undoes the start.
    int ExitInstance();

    // The help page for the current interface language, beside the program.
    void UpdateHelpPath();
    const std::u16string& help_path() const { return help_path_; }
    // The about dialog, modal.
    void OnAppAbout();

    CMainFrame* main_window() const { return main_window_; }
    const std::u16string& program_folder() const { return program_folder_; }
    const std::u16string& container_folder() const { return container_; }
    bool first_start_cancelled() const { return first_start_cancelled_; }

private:
    // The main window and its creation step.
    void CreateMainWindow();
    // Checks the base files, lets the store follow a moved program folder and fills Config
    // (client/store_open.h). False when a base file is missing or does not load.
    bool OpenStore();
    // Takes the program folder's lock. False after saying why: another copy holds it (27741) or
    // the lock file cannot be made (10507).
    bool TakeFolderLock();

    bool first_start_cancelled_ = false;
    bool started_ = false;
    bool exited_ = false;
    bool locked_ = false;
    bool config_filled_ = false;
    bool server_started_ = false;  // InitInstance went as far as starting the server
    std::u16string program_folder_;
    std::u16string container_;
    std::u16string temp_folder_;
    std::u16string lock_path_;
    std::u16string folder_lock_file_;
    LockFile folder_lock_;
    std::u16string help_path_;
    CMainFrame* main_window_ = nullptr;
};
