// What the windowed interface needs from the system besides files: pumping messages during long
// operations, running a viewer program and waiting for it, the open-file dialog, the program
// that opens a file type, lock files between copies of the program, and shortening a path for
// display. Windows and questions go through the hook table (hooks.h). User-interface thread.
// Besides, for every layer: the processes of the system, the calling thread's id and the
// environment.
//
// Command templates. A viewer is described by a text such as
//     /usr/bin/viewer --title "My files" "%s"
// Arguments are separated by blanks; double quotes group one argument, and inside them a
// backslash takes the next '"', '`', '$' or '\' literally (any other backslash stays). "%s"
// (also %f, %F, %u, %U) stands for the file and "%%" for a single '%'; other '%' sequences stay
// as written. The template is split into an argument vector first and the file is put in place
// afterwards, so the file's path is always part of one argument whatever characters it holds;
// no shell ever reads a template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/hooks.h"

// Dispatches the pending messages of the window while it exists (through the hook table).
// Returns 1, also for a null window, which does nothing. A quit request taken on the way is
// kept for win_take_quit_request.
int win_pump_messages(WindowHandle window);
// True once when a quit request was taken by win_pump_messages since the last call; the
// caller (the interface's main loop) then quits as asked.
bool win_take_quit_request();

using CommandArgs = std::vector<std::u16string>;

// Splits a command template into args (replacing what was there) and puts file in place of
// each placeholder (a null file counts as empty). ERR_BAD_PARAMETER for a null or blank
// template or an unterminated quote.
int win_command_split(const char16_t* command, const char16_t* file, CommandArgs& args);

// Starts args[0] (looked up in PATH when it holds no '/') with the arguments as given, the
// caller's environment and folder, no inherited descriptors and standard input and outputs on
// /dev/null. Without wait: 0 when started, -1 otherwise. With wait: the active window is
// disabled, its messages are pumped about every 50 ms until the program ends, the window is
// enabled and brought to the front again; the result is the program's exit code (128 + the
// signal for a program ended by a signal), or -1 when it could not be started or waited for.
int win_run(const CommandArgs& args, bool wait);
// win_command_split, then win_run; -1 for a bad template.
int win_run(const char16_t* command, const char16_t* file, bool wait);

// The open-file dialog owned by the active window, through the hook table (see HookTable).
// 0 when the user chose; ERR_OPEN when the dialog was cancelled or failed.
int win_open_file_dialog(char16_t* buffer, size_t capacity, const char16_t* folder, bool multi);

// One process of the system: its id and the short name the kernel keeps for it (at most 15
// bytes, as the system gives it: not checked for UTF-8).
struct ProcessEntry {
    uint32_t id = 0;
    std::string name;
};
// Every process the system shows, in the order it lists them (replacing what out held); one
// that ends while the list is made is passed over. ERR_GET when the list cannot be read.
int process_list(std::vector<ProcessEntry>& out);
// The system's id of the calling thread.
int thread_id();
// The value of an environment variable of this process; null when it is not set.
const char* env_get(const char* name);

// Fills out with the command template of the program that opens files with this extension
// (with or without a leading "."), empty when none is known; callers test the buffer. Sources,
// first non-empty wins: the value named by the extension in section [Extensions] of the profile
// file when one is given; else the desktop entry that `xdg-mime query default` names for the
// extension's MIME type in the freedesktop MIME database. A template without a placeholder gets
// ` "%s"` appended. Returns 0 when a template was found, 1 otherwise.
int win_open_command(char16_t* out, size_t capacity, const char16_t* extension,
                     const char16_t* profile = nullptr);

// Building blocks of win_open_command, usable on their own.
// The MIME type that a shared-mime-info glob file (globs2 lines "weight:type:glob[:flags]", or
// old "type:glob" lines) gives to "*.<extension>"; the heaviest match wins and, between equal
// weights, the one that comes first. *weight (in: the weight to beat, out: the match's) lets
// several files be searched in turn. Returns true when a match was written to out.
bool win_mime_from_globs(const char* text, size_t length, const char* extension, char* out,
                         size_t capacity, int* weight);
// The command template of a desktop entry file's text: its [Desktop Entry] Exec value, split
// and rebuilt in the template form above, with %f %F %u %U as the file, %i as --icon and the
// entry's Icon, %c as its Name, %k as desktop_path, %% as '%', and the obsolete codes removed.
// Returns 0, or 1 when the entry has no usable Exec line (hidden, not an application, bad
// quoting) or the template does not fit.
int win_desktop_command(const char* text, size_t length, const char16_t* desktop_path,
                        char16_t* out, size_t capacity);

// Takes the lock of path: the file path + ".(lock)" held open with flock. A path this process
// holds already (compared without regard to ASCII case) is nested, up to 255 times. Otherwise
// up to 12 attempts 100 ms apart; 1 with ERR_LOCK when another process holds it. A lock file
// left by an ended process does not block.
int lock_acquire(const char16_t* path);
// Releases one nesting level; the last one deletes the lock file and lets it go. 1 with
// ERR_UNLOCK when this process holds no lock on path.
int lock_release(const char16_t* path);
// Writes a note into the lock file of a lock this process holds (the holder's program folder),
// in place of what it held, for a copy that is refused to name. ERR_LOCK when no lock on path is
// held here, ERR_WRITE when it cannot be written.
int lock_set_note(const char16_t* path, const char16_t* note);
// Reads the note of the lock on path (held by any process) into out, cut to capacity; "" when
// the lock file is missing or holds none. ERR_BAD_PARAMETER for a missing buffer.
int lock_read_note(const char16_t* path, char16_t* out, size_t capacity);

// A lock file held by one object, for a lock that belongs to one holder whatever process it
// lives in (the vault beside the program). Unlike lock_acquire it never nests: a second object of
// this process is refused as another process is. The file is the path given (nothing appended),
// made with mode 0600 when missing, never opened through a symbolic link, tried as lock_acquire
// tries, and deleted when the lock is let go (release or the end of the object).
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // 0 when held. 1 with ERR_LOCK when another holder has it, with ERR_CREATE when the file
    // cannot be made or opened (a folder closed to us, a symbolic link in its place); held
    // already by this object: ERR_LOCK.
    int acquire(const char16_t* file);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string file_;
};

// Writes path (null = empty) into out, shortened for display to about width characters: the
// head (drive or "//server/share" or "/" and the first folder, with its '/') and "..." and as
// many trailing components as fit; the last component is always kept. Backslashes become '/'.
// The result is cut to the capacity.
void path_shorten(const char16_t* path, char16_t* out, size_t capacity, size_t width);
