// The few pieces every part of the POSIX layer shares: the one conversion between the program's
// UTF-16 paths and the UTF-8 names the system uses, time conversion, the retry rule and the
// place of the user's private temporary folder. Used only inside foundation/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/time_helpers.h"

namespace platform {

// Sets last_error and answers false: `return refuse(ERR_BAD_PARAMETER);`.
inline bool refuse(uint32_t code) {
    fail(code);
    return false;
}

// UTF-16 -> UTF-8. As a path, every backslash becomes '/'. False (ERR_BAD_PARAMETER) for null
// or for text that is not valid UTF-16 (a lone surrogate).
bool to_native(const char16_t* text, std::string& out, bool as_path = true);
bool to_native(const char16_t* text, size_t length, std::string& out, bool as_path);
// UTF-8 -> UTF-16. Strict: false for bytes that are not valid UTF-8 (out then undefined).
bool from_native(const char* text, size_t length, std::u16string& out);
// The same, but every invalid sequence becomes U+FFFD (for matching and display only).
void from_native_lossy(const char* text, size_t length, std::u16string& out);

FILETIME filetime_from_timespec(const timespec& ts);
timespec timespec_from_filetime(FILETIME t);

// Errors that may pass if the call is made again.
inline bool retryable(int err) {
    return err == EINTR || err == EAGAIN || err == EBUSY;
}

// The code of a write or create that failed with err: ERR_DISK_FULL when the file system has no
// room left (or the user's quota is used up), ERR_READ_ONLY_DRIVE when it takes no writes at
// all, else the operation's own code.
inline uint32_t write_failure(int err, uint32_t otherwise) {
    if (err == EROFS) return ERR_READ_ONLY_DRIVE;
    return err == ENOSPC || err == EDQUOT ? ERR_DISK_FULL : otherwise;
}

// The test hook of file_fault_below: whether a new file at the native path lies below the
// folder given there, and the error its creation is to fail with (0: none). A file that may be
// created is then watched (fault_watch) so that its writes fail once their allowance is spent.
bool fault_covers(const std::string& native_path, int* create_error);
void fault_watch(int fd);
// 0, or the error a write of count more bytes to fd is to fail with.
int fault_on_write(int fd, size_t count);
void fault_forget(int fd);

// Sleeps the given number of milliseconds (the only waits of this layer).
void sleep_ms(unsigned ms);

// The private temporary folder's path (no trailing '/'), computed from the environment without
// touching the disk; empty when it cannot be had.
std::string private_temp_path();
// The same folder, created (mode 0700) when missing and checked: a real directory owned by the
// effective user with no access for group and others. False with last_error set otherwise.
bool ensure_private_temp(std::string& out);
// True when the native path lies inside the private temporary folder (a lexical test, for
// choosing modes of new files and folders).
bool in_private_temp(const std::string& native_path);
// True when the native path lies inside the private temporary folder or the program's own
// temporary folder (temp_set_dir), by text: files there need not outlive a power loss.
bool in_temp_folders(const std::string& native_path);

// Runs a program (argv[0] looked up in PATH) with standard input and errors on /dev/null and
// collects at most max_bytes of its standard output; a program still running after
// timeout_ms is ended. Returns its exit code, or -1 when it could not be run.
int run_capture(const std::vector<std::string>& argv, std::string& out, size_t max_bytes,
                int timeout_ms);

// stat of a path or of a name in a folder (dir_fd), with the birth time when the file system
// keeps one (else the last-write time).
struct FileStat {
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    FILETIME birth = 0;
    FILETIME access = 0;
    FILETIME write = 0;
};
bool stat_at(int dir_fd, const char* name, bool follow, FileStat& st);

// Deletes everything inside the folder open as dir_fd without following any link, staying on
// its device (dev) and at most a fixed depth below it; false when something stays.
bool delete_contents(int dir_fd, dev_t dev, int depth);
// Deletes from the open folder the new files of replacements (FileReplacement) that runs of the
// program which have ended began and never put in place.
void clear_stale_replacements(int dir_fd);

// One step of a durable change (file_sync, dir_sync, file_replace, file_delete_durable and the
// commit of a FileReplacement): the test hooks of file_crash_at and file_power_cut_at end the
// process here when their step has come.
void durable_step();
// The power cut of file_power_cut_at, when the step is the one it was set for.
void power_cut_step(uint32_t step);

// The system calls that change names and data on the disk (openat with O_CREAT, mkdirat,
// renameat2, linkat, unlinkat, write, pwrite): every change this layer makes goes through them,
// so that the power-cut model of the tests sees it, except FileWrite::run and run_at, which write
// with the bare system call after their prepare has called write_hooks. Results and errno as the system
// call's.
int create_at(int dir_fd, const char* name, int flags, mode_t mode);
int make_dir_at(int dir_fd, const char* name, mode_t mode);
int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags = 0);
int link_at(int from_dir, const char* from, int to_dir, const char* to);
int unlink_at(int dir_fd, const char* name, int flags = 0);
ssize_t write_fd(int fd, const void* data, size_t count);
ssize_t write_fd_at(int fd, const void* data, size_t count, off_t offset);
// Called before the file open as fd is changed some other way (copy_file_range).
void note_write(int fd);
// What write_fd meets before it writes: 0 when the write may be made (it is then noted as
// note_write notes it), else the errno the write is to fail with.
int write_hooks(int fd);
// The small drive of file_drive_below: ENOSPC when count more bytes written to the file open as
// fd (a file below that folder) would take the folder's files past the drive's size, else 0.
int small_drive_on_write(int fd, size_t count);
// fsync of a file or folder with the retry rule; false with errno when it failed (also on a
// file system that cannot sync: nothing there is known to be on the disk).
bool sync_fd(int fd);
// fdatasync of a file ahead of its sync_fd (file_sync_ahead): 0 or the errno it failed with.
// An I/O error of file_fail_at counts it as a call; the power cut's model learns nothing from
// it, as nothing is to rest on it before the sync_fd that follows.
int sync_data_ahead(int fd);
// Syncs the folder that holds the native path into the disk, unless the path lies in a
// temporary folder, whose files need not outlive a power loss. False with errno.
bool sync_parent_folder(const std::string& native_path);
// The durable replace every rename over a file shares: the rename, then (unless sync_folder is
// false: a new file that replaces nothing) the target's folder synced so that a power loss
// keeps the new name. False with errno, also when the rename was made but the folder's sync
// failed (the new name may then be lost with the power).
bool durable_rename_at(int from_dir, const char* from, int to_dir, const char* to,
                       bool sync_folder = true);
// A file whose last name goes (deleted, or replaced by a rename) gives its blocks back when its
// last handle closes, which for a large file can take tens of ms (more on a drive that trims what
// is freed). hold_to_release opens such a file before its name goes: a handle when the file is a
// regular one of kReleaseBehindFrom bytes or more with no other name, else -1. Should the name
// stay, the caller closes the handle itself. Once it is gone:
// - release_behind closes the handle on a helper thread at once;
// - release_later keeps it until release_held (a few at most: the oldest go on when more come),
//   and disk_space meanwhile counts its blocks as free, as they will be. The freeing then never
//   runs while the drive is measured, and a measure never waits for it.
// The closes run one batch at a time; the caller waits only for a batch still running from
// before. settle_releases waits until the last batch has ended.
constexpr off_t kReleaseBehindFrom = 1 << 20;
int hold_to_release(int dir_fd, const char* name);
void release_behind(int fd);
void release_later(int fd);
void release_held();
void settle_releases();
// The bytes of the handles release_later keeps for files of the device dev.
uint64_t held_bytes_on(dev_t dev);
// The program's attribute bits of a file found under that name.
uint32_t attributes_of(const FileStat& st, const char16_t* name);

}  // namespace platform
