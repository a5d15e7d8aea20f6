// What the program takes from Settings.dat beyond the plain lookups (fuzz/settings_lookup.cpp),
// read from a file that anything may have replaced, with the buffers the program reads them into:
//   - the stored view commands, whose command lines are later run with a file: each is split as
//     it would be run, and what was read must store and read back the same;
//   - the login profile (ui/app/login_profile.cpp, which uses no Qt and is built in here): it
//     always loads as a login_profile document, its entry of a login name is found or added
//     without reaching another user's, and a profile that saves loads again;
//   - the states of the pack list and the folder tree, read as the views read them (their
//     readers are the views' own Qt code: the lookups are the same here);
//   - the progress speeds and the default path, as texts of the views' buffer sizes (the speeds'
//     text is then parsed by Qt's number reading).
//
// The input is shaped (fuzz/shaped_file.h) under the built-in key, as the program saves the file.
// Seeds: a settings file holding each of these values, written by their writers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/program_settings.h"
#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"
#include "ui/app/login_profile.h"

namespace {

using ProgramSettings::ViewCommand;

// The file a view command is run with: a member in a work folder, with a space and a quote.
constexpr char16_t kMember[] = u"/tmp/stickVaulto/P101-x1Y2z3/K\u00e9pek/a \"b\".txt";
// The buffers the progress dialog and the folder chooser read their texts into.
constexpr size_t kProgressCapacity = 33;
constexpr size_t kFolderCapacity = 260;

const std::u16string& settings_file() {
    static const std::u16string file = [] {
        std::u16string made = fuzz_private_path("Settings.dat");
        if (ProgramSettings::use_file(made.c_str()) != 0) __builtin_trap();
        return made;
    }();
    return file;
}

bool same(const std::vector<ViewCommand>& a, const std::vector<ViewCommand>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].command_line != b[i].command_line || a[i].name != b[i].name) return false;
    return true;
}

void check_view_commands() {
    const std::vector<ViewCommand> commands = ProgramSettings::read_view_commands();
    for (const ViewCommand& command : commands) {
        if (command.command_line.empty() ||
            command.command_line.size() > ProgramSettings::kViewCommandLineMax ||
            command.name.size() > ProgramSettings::kViewCommandNameMax)
            abort();
        CommandArgs args;
        if (win_command_split(command.command_line.c_str(), kMember, args) == 0 && args.empty())
            abort();
    }
    if (commands.empty() || ProgramSettings::write_view_commands(commands) != 0) return;
    if (!same(ProgramSettings::read_view_commands(), commands)) abort();
}

void check_login_profile() {
    xml profile;
    login_profile_load(&profile);
    char root[32] = {};
    if (!profile.is_open(0) || profile.root_name(0, root, sizeof root) != 0 ||
        strcmp(root, "login_profile") != 0)
        abort();
    for (const char* login : {"anna", "bela"}) {
        (void)login_profile_user_text(&profile, login, "user_name");
        (void)login_profile_user_text(&profile, login, "pass_reminder");
        const xml::cursor_id c = login_profile_user(&profile, login, true);
        if (c == xml::kNoCursor) continue;
        const char* name = nullptr;
        if (profile.get_text_ptr(c, "login_profile/users/user/user_login_name", &name) != 0 ||
            name == nullptr || strcmp(name, login) != 0)
            abort();
        profile.close_cursor(c);
    }
    if (login_profile_save(&profile) != 0) return;
    xml again;
    login_profile_load(&again);
    if (login_profile_user(&again, "anna", false) == xml::kNoCursor) abort();
}

void check_view_states() {
    for (const char* name : {"ListViewState", "TreeViewState"}) {
        xml state;
        if (ProgramSettings::read_document(name, &state, name) != 0 || !state.is_open(0)) continue;
        const std::string root = name;
        int32_t column = 0;
        char text[8] = {}, id[DataMan::kPackIdSize] = {};
        (void)state.get_int(0, (root + "/sort_by").c_str(), &column);
        (void)state.get_text(0, (root + "/sort_down").c_str(), text, sizeof text);
        (void)state.get_text(0, (root + "/selected_pack_id").c_str(), id, sizeof id);
        if (memchr(text, 0, sizeof text) == nullptr || memchr(id, 0, sizeof id) == nullptr) abort();
        const std::string expanded = root + "/expanded_pack_id";
        if (state.first(0, expanded.c_str()) == 0) {
            do {
                (void)state.get_text(0, expanded.c_str(), id, sizeof id);
                if (memchr(id, 0, sizeof id) == nullptr) abort();
            } while (state.next(0, expanded.c_str()) == 0);
        }
    }
}

void check_text(const char* name, size_t capacity) {
    std::vector<char16_t> buffer(capacity, u'x');
    const int result = ProgramSettings::read_text(name, buffer.data(), capacity);
    if (std::find(buffer.begin(), buffer.end(), u'\0') == buffer.end()) abort();
    if (result != 0 && buffer[0] != 0) abort();
}

// The view states as the views write them.
int write_view_states() {
    xml list, tree;
    if (list.create(nullptr, "ListViewState") != 0 ||
        list.set_int(0, "ListViewState/sort_by", 2) != 0 ||
        list.set_text(0, "ListViewState/sort_down", "no") != 0 ||
        list.set_wtext(0, "ListViewState/selected_pack_id", u"2g220283-00") != 0 ||
        tree.create(nullptr, "TreeViewState") != 0)
        return 1;
    for (const char16_t* id : {u"2g220281", u"2g220282"})
        if (tree.append(0, "TreeViewState/expanded_pack_id") != 0 ||
            tree.set_wtext(0, "TreeViewState/expanded_pack_id", id) != 0)
            return 1;
    if (tree.set_wtext(0, "TreeViewState/selected_pack_id", u"2g220282") != 0) return 1;
    return ProgramSettings::write_document("ListViewState", &list) != 0 ||
           ProgramSettings::write_document("TreeViewState", &tree) != 0;
}

int write_login_profile() {
    xml profile;
    login_profile_load(&profile);
    for (const char* login : {"anna", "bela"}) {
        const xml::cursor_id c = login_profile_user(&profile, login, true);
        if (c == xml::kNoCursor) return 1;
        const int written =
            profile.set_wtext(c, "login_profile/users/user/user_name", u"Kov\u00e1cs Anna") != 0 ||
            profile.set_text(c, "login_profile/users/user/pass_reminder", "a cat's name") != 0 ||
            profile.set_text(c, "login_profile/users/user/last_login", "2026-03-01T10:00:00Z") != 0;
        profile.close_cursor(c);
        if (written != 0) return 1;
    }
    return login_profile_save(&profile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::u16string& file = settings_file();
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    const std::vector<ViewCommand> commands = {
        {u"\"/opt/my viewer/view\" \"%s\"", u"view"},
        {u"gedit %s", u"gedit"},
        {u"sh -c \"exec xdg-open \\\"$0\\\"\" %s", u"K\u00e9pn\u00e9z\u0151"}};
    if (ProgramSettings::write_view_commands(commands) != 0 || write_view_states() != 0 ||
        write_login_profile() != 0 || ProgramSettings::write_text("progress", u"40,56") != 0 ||
        ProgramSettings::write_text("DefaultPath", u"/home/anna/K\u00e9pek") != 0)
        __builtin_trap();
    write_document_seeds(*argc, *argv, file.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& file = settings_file();
    (void)file_delete(file.c_str());
    if (!write_shaped_file(file.c_str(), data, size, nullptr)) return 0;
    check_text("progress", kProgressCapacity);
    check_text("DefaultPath", kFolderCapacity);
    check_view_states();
    check_view_commands();
    check_login_profile();
    return 0;
}
