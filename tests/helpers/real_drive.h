// A real drive for a test: a tmpfs of a given size mounted on a folder of the test's tree, so
// that the program meets a drive that really has no byte left, and frees its blocks as a drive
// does. Mounting takes root (and a system that lets it mount); a test asks can_mount first and
// is skipped with its reason.
//
// The mounts live in a mount namespace of the test program's own, made before main while no thread
// runs yet (a namespace made later would be the calling thread's alone, and the program's helper
// threads would write past the mount), so they go with the process however it ends; the guard
// unmounts them too, on every way out of the test. A tmpfs needs no loop device, so none is left
// behind.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class RealDrive {
public:
    RealDrive() = default;
    RealDrive(const RealDrive&) = delete;
    RealDrive& operator=(const RealDrive&) = delete;
    ~RealDrive() { unmount(); }

    // True when this process may mount drives, tried on the empty folder probe; otherwise why
    // not.
    static bool can_mount(const std::string& probe, std::string* why) {
        if (geteuid() != 0) {
            *why = "real drives are mounted as root only";
            return false;
        }
        if (::mount("tmpfs", probe.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4096") != 0) {
            *why = "this process may not mount a drive: " + std::string(std::strerror(errno));
            return false;
        }
        (void)::umount2(probe.c_str(), MNT_DETACH);
        return true;
    }

    // Mounts a tmpfs of bytes on the folder (which must exist and stay empty until then). False
    // with errno's text in *why.
    bool mount(const std::string& folder, uint64_t bytes, std::string* why) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            *why = "mount " + folder + ": " + std::strerror(errno);
            return false;
        }
        mounted_.push_back(folder);
        return true;
    }

    // Unmounts every drive this guard mounted, the last first (lazily: a handle still open on
    // one does not keep the test from ending).
    void unmount() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            (void)::umount2(it->c_str(), MNT_DETACH);
        mounted_.clear();
    }

    // Writes a file until the drive takes not one byte more; the bytes written.
    static uint64_t fill(const std::string& file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return 0;
        std::vector<char> block(1 << 16, 'f');
        uint64_t written = 0;
        for (size_t size = block.size(); size != 0; size /= 2) {
            for (;;) {
                const ssize_t n = ::write(fd, block.data(), size);
                if (n <= 0) break;
                written += static_cast<uint64_t>(n);
            }
        }
        ::fsync(fd);
        ::close(fd);
        return written;
    }

private:
    std::vector<std::string> mounted_;
};

// Made before main, as root only; where it cannot be made the guard's unmount is all there is.
inline const bool kRealDriveNamespace =
    geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
