// Desktop entries, glob lists, profiles and command templates come from files other programs
// write: parse them from arbitrary bytes. What is accepted must come back terminated inside the
// caller's buffer.
//
// Seeds: the program writes none of these files, so they are what other programs write: desktop
// entries with quoted arguments and field codes, and glob lists of both versions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/platform/native.h"
#include "foundation/win_helpers.h"
#include "fuzz/seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    fuzz_write_seeds(
        *argc, *argv,
        {"[Desktop Entry]\nType=Application\nName=Text Editor\nName[hu]=Sz\xc3\xb6vegszerkeszt"
         "\xc5\x91\nIcon=accessories-text-editor\nExec=gedit %U\nMimeType=text/plain;\n",
         "# comment\n[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"/opt/my viewer/"
         "view\" --title \"%c\" %i %f\nHidden=false\n[Desktop Action new]\nExec=view --new\n",
         "[Desktop Entry]\nType=Application\nExec=sh -c \"echo \\\"$1\\\"\" x %F %k %%\n",
         "# glob list\n50:text/plain:*.txt\n50:text/html:*.htm\n10:text/x-log:*.log:cs\n",
         "text/plain:*.txt\nimage/jpeg:*.jpg\ntext/plain:*.TXT\n"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    char16_t templ[1152];
    templ[0] = 0;
    if (win_desktop_command(text, size, u"/usr/share/applications/x.desktop", templ, 1152) == 0 &&
        std::find(templ, templ + 1152, u'\0') == templ + 1152)
        abort();
    CommandArgs args;
    win_command_split(templ, u"/tmp/file \"x\".txt", args);

    char type[256];
    int weight = -1;
    if (win_mime_from_globs(text, size, "txt", type, sizeof(type), &weight) &&
        memchr(type, 0, sizeof(type)) == nullptr)
        abort();

    // The bytes as a template of their own, when they are text.
    std::u16string wide;
    platform::from_native_lossy(text, size, wide);
    win_command_split(wide.c_str(), u"f", args);
    return 0;
}
