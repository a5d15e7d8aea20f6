// Started by tests in place of a desktop viewer: fake_viewer MODE FILE.
//   leave      ends at once without touching the file (a program that hands the file on)
//   append     appends " edited" to the file and ends
//   same-time  replaces the content by as many other bytes and puts the old time back, as an
//              edit within the file system's time resolution would look
//   backup     as an office program or editor does: writes a lock file (".~lock.NAME#") and a
//              backup of the old content ("NAME~") beside the file, a swap file (".NAME.swp"),
//              then appends " edited"; the side files stay
//   later      ends at once and leaves a detached process behind that appends " edited later"
//              to the file 0.4 s after the caller has seen the viewer end, as a program that
//              handed the file to a running copy of itself (which the user then edits and
//              saves) looks
//   save-as    saves the content with " edited" under a new name beside the file ("a.txt"
//              becomes "a-renamed.txt") and leaves the file as it was, as Save As does
//   emacs      as emacs does while a file is edited: leaves a lock link ".#NAME" pointing
//              nowhere beside the file, then appends " edited"
// Exits with 0, or 2 for bad arguments and 3 when the file cannot be changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const char* file = argv[2];
    if (mode == "leave") return 0;
    if (mode == "later") {
        const pid_t viewer = getpid();
        const pid_t child = fork();
        if (child < 0) return 3;
        if (child > 0) return 0;
        // The running copy: no longer a child the caller could wait for.
        setsid();
        if (fork() != 0) _exit(0);
        // The edit comes after the caller has reaped the viewer (however slow the machine is),
        // so it never looks like an edit made while the viewer ran.
        for (int i = 0; i < 1000 && kill(viewer, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << " edited later";
        out.close();
        _exit(out ? 0 : 3);
    }
    if (mode == "backup") {
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::string path = file;
        const size_t cut = path.rfind('/');
        const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        std::ofstream(folder + "/.~lock." + name + "#", std::ios::binary) << "viewer,host,1;";
        std::ofstream(path + "~", std::ios::binary) << text;
        std::ofstream(folder + "/." + name + ".swp", std::ios::binary) << "swap";
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << " edited";
        return out ? 0 : 3;
    }
    if (mode == "save-as" || mode == "emacs") {
        const std::string path = file;
        const size_t cut = path.rfind('/');
        const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        if (mode == "emacs") {
            if (symlink("anna@host.4242:1700000000", (folder + "/.#" + name).c_str()) != 0)
                return 3;
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << " edited";
            return out ? 0 : 3;
        }
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t dot = name.rfind('.');
        const std::string renamed = dot == std::string::npos || dot == 0
                                        ? name + "-renamed"
                                        : name.substr(0, dot) + "-renamed" + name.substr(dot);
        std::ofstream out(folder + "/" + renamed, std::ios::binary);
        out << text << " edited";
        return out ? 0 : 3;
    }
    if (mode == "append") {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << " edited";
        return out ? 0 : 3;
    }
    if (mode == "same-time") {
        struct stat before;
        if (stat(file, &before) != 0) return 3;
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (char& c : text) c = c == 'X' ? 'Y' : 'X';
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) return 3;
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        return utimensat(AT_FDCWD, file, times, 0) == 0 ? 0 : 3;
    }
    return 2;
}
